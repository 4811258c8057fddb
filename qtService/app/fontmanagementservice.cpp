#include "fontmanagementservice.h"

#include "analysismigration.h"
#include "cachedfontrepositorystrategy.h"
#include "cleardatabasecommand.h"
#include "databaseconnectionfactory.h"
#include "databasefilecheck.h"
#include "findfontfilescommand.h"
#include "fontadder.h"
#include "fontdatabase.h"
#include "libraryfilelooks.h"
#include "newfontfilecheck.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvpaths.h"
#include "orvsimilaritywrapper.h"
#include "orvuserdatabase.h"
#include "recentlyactivatedfontsgroup.h"
#include "recentlyaddedfontsgroup.h"
#include "recentlydeactivatedfontsgroup.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scannerfiles.h"
#include "scramblers.h"
#include "systemfontmanager.h"
#include "vezlog.h"

#include <utility>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

using orvane::systemfm::SystemFontDescriptor;
using orvane::systemfm::SystemFontManager;

namespace {

// Shutdown must not hang on a stop or a thread that never ends: every wait
// of the thread is stopped by the end, and the program ends well within the
// bound it promises (20 s).
constexpr int EndWaitMilliseconds = 10000;

constexpr int SqliteDriver = 1;

} // namespace

// ---- new fonts filter

FontManagementService::NewFontsFilterFunctor::NewFontsFilterFunctor(QStringList knownFileNames,
                                                                    Qt::CaseSensitivity caseSensitivity)
    : m_caseSensitivity(caseSensitivity)
{
    for (const QString &name : knownFileNames)
        m_knownFileNames.insert(caseSensitivity == Qt::CaseInsensitive ? name.toLower() : name);
}

bool FontManagementService::NewFontsFilterFunctor::operator()(const SystemFontDescriptor &font) const
{
    const QString path = QDir::fromNativeSeparators(font.filePath());
    return !m_knownFileNames.contains(m_caseSensitivity == Qt::CaseInsensitive ? path.toLower() : path);
}

// ---- lifecycle

FontManagementService::FontManagementService()
    : m_retryTimer(new QTimer(this))
    , m_shareCheckTimer(new QTimer(this))
    , m_newFontCheck(new NewFontFileCheck(this))
{
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { checkFontFiles(); });
    m_shareCheckTimer->setSingleShot(true);
    m_shareCheckTimer->setInterval(LibraryFileLooks::HeldMountMs + 1000);
    connect(m_shareCheckTimer, &QTimer::timeout, this, [this] { checkFontFiles(); });
    connect(m_newFontCheck, &NewFontFileCheck::checked, this, &FontManagementService::takeNewFonts);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("FontManagementService"));
    m_thread->start(QThread::InheritPriority);
    moveToThread(m_thread);
    connect(this, &FontManagementService::startRequested, this, &FontManagementService::startPriv,
            Qt::QueuedConnection);
    connect(this, &FontManagementService::stopRequested, this, &FontManagementService::stopPriv,
            Qt::QueuedConnection);
}

FontManagementService::~FontManagementService()
{
    if (!endThread(EndWaitMilliseconds)) {
        // Nothing of it may go while its thread runs: this waits on, and an
        // owner that must end in time ends its program at the bound instead.
        qDebug().noquote() << "W_0_The font management service thread did not end in time; it is waited for";
        m_thread->wait();
    }
    m_thread->deleteLater();
    // The thread has ended: whatever a start still running at the stop
    // request built goes here.
    releaseBackEnd();
}

bool FontManagementService::hasThread() const
{
    return m_thread->isRunning();
}

bool FontManagementService::endThread(int boundMs)
{
    if (m_threadEnded)
        return true;
    const QDeadlineTimer deadline(boundMs);
    cancelForShutdown();
    emit stopRequested();
    {
        QMutexLocker locker(&m_stopMutex);
        while (m_started) {
            if (!m_stopCondition.wait(&m_stopMutex, deadline)) {
                qDebug().noquote() << "W_0_The font management service did not stop in time";
                break;
            }
        }
    }
    m_thread->quit();
    m_threadEnded = m_thread->wait(deadline);
    return m_threadEnded;
}

void FontManagementService::start()
{
    emit startRequested();
}

void FontManagementService::stop()
{
    emit stopRequested();
}

void FontManagementService::cancelForShutdown()
{
    QSharedPointer<FontAdder> adder;
    QList<QWeakPointer<FontActivityChangeCommand>> activityChanges;
    UpdateFileExistsCommandPtr check;
    // At once: the start may hold the lock below while it waits on a share.
    m_ending = true;
    {
        // Under the lock a start builds under: a scanner built later is
        // canceled as it is made.
        QWriteLocker locker(&m_lock);
        adder = m_fontAdder;
        activityChanges = m_activityChanges;
        check = m_fileCheck.toStrongRef();
    }
    if (check)
        check->cancel();
    if (adder)
        adder->cancelForShutdown();
    for (const QWeakPointer<FontActivityChangeCommand> &change : qAsConst(activityChanges)) {
        if (const FontActivityChangeCommandPtr command = change.toStrongRef())
            command->cancel();
    }
}

bool FontManagementService::isStarted() const
{
    QMutexLocker locker(&m_stopMutex);
    return m_started;
}

QString FontManagementService::startErrorText() const
{
    QReadLocker locker(&m_lock);
    return m_startErrorText;
}

QString FontManagementService::analysisProgramPath()
{
    return orv::consoleProgramPath(QStringLiteral("orvfontadder"));
}

QString FontManagementService::featureExtractionProgramPath()
{
    return orv::consoleProgramPath(QStringLiteral("orvextractfeatures"));
}

QString FontManagementService::similaritySearchProgramPath()
{
    return orv::consoleProgramPath(QStringLiteral("orvfindsimilar"));
}

QString FontManagementService::unusableDataText(const QString &folder, int busyWaitMs)
{
    if (folder.isEmpty())
        return QString();
    struct Kind
    {
        QString file;
        QString description;
        QString loss;
        QStringList tables;
    };
    // The font store's table names exist in the file only scrambled.
    const Kind kinds[] = {
        {QStringLiteral("vez.db"), QStringLiteral("The font database"),
         QStringLiteral("the fonts are scanned again"),
         {scrambleSqlString(QStringLiteral("font")), scrambleSqlString(QStringLiteral("feature"))}},
        {QStringLiteral("user.db"), QStringLiteral("The user database"),
         QStringLiteral("groups, notes, ratings and hidden fonts start empty"),
         {QStringLiteral("font"), QStringLiteral("group"), QStringLiteral("belongs_to")}},
    };
    QStringList texts;
    QString folderReason;
    if (!DatabaseFileCheck::isWritableFolder(folder, &folderReason)) {
        // The files in it may well be sound: nothing may suggest replacing them.
        texts.append(QStringLiteral("Can't write to settings folder %1 (%2). Orvane keeps its databases and its log "
                                    "there; it has changed nothing in the folder and does not start. Give your user "
                                    "permission to write to the folder, or mount its file system for writing, then "
                                    "start Orvane again.")
                         .arg(QDir::toNativeSeparators(QDir::cleanPath(folder)), folderReason));
    }
    for (const Kind &kind : kinds) {
        const QString path = QDir::toNativeSeparators(folder + kind.file);
        QString reason;
        switch (DatabaseFileCheck::check(folder + kind.file, kind.tables, &reason, busyWaitMs)) {
        case DatabaseFileCheck::Usable:
            break;
        case DatabaseFileCheck::Busy:
            texts.append(QStringLiteral("%1 %2 is in use: %3. Orvane has not changed it and does not start. Let the "
                                        "other program finish with the file or end it, then start Orvane again.")
                             .arg(kind.description, path, reason));
            break;
        case DatabaseFileCheck::NotReadable:
            texts.append(QStringLiteral("%1 %2 cannot be used: %3. Orvane has not changed it and does not start. "
                                        "Give your user permission to read and write the file, then start Orvane "
                                        "again.")
                             .arg(kind.description, path, reason));
            break;
        case DatabaseFileCheck::Damaged:
            texts.append(QStringLiteral("%1 %2 cannot be used: %3. Orvane has not changed it and does not start. "
                                        "Move the file elsewhere or put back a copy from a backup, then start Orvane "
                                        "again; without the file a new one is made and %4.")
                             .arg(kind.description, path, reason, kind.loss));
            break;
        }
    }
    return texts.join(QLatin1Char('\n'));
}

bool FontManagementService::buildBackEnd(QString *errorText)
{
    const QString folder = orv::userSettingsFolder();

    // Nothing may open, migrate or repair a file that is not the database it
    // should be.
    // (Called under m_lock.)
    if (!m_dataFolderChecked) {
        *errorText = unusableDataText(folder);
        if (!errorText->isEmpty())
            return false;
    }

    // A start that fails leaves no database file it made (an empty user.db
    // would read as a library at the next start).
    const QString userPath = folder + QStringLiteral("user.db");
    const QString fontPath = folder + QStringLiteral("vez.db");
    const bool userExisted = QFileInfo::exists(userPath);
    const bool fontExisted = QFileInfo::exists(fontPath);
    const auto refuse = [&](const QString &description, const QString &path, const QSqlError &error) {
        const QSqlError noted = DatabaseConnectionFactory::lastError();
        *errorText = QStringLiteral("%1 %2 cannot be opened: %3.")
                         .arg(description, QDir::toNativeSeparators(path),
                              DatabaseConnectionFactory::errorCause(noted.type() != QSqlError::NoError ? noted : error));
        for (const auto &made : {std::make_pair(userPath, userExisted), std::make_pair(fontPath, fontExisted)}) {
            if (made.second)
                continue;
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(made.first + QLatin1String(suffix));
        }
        return false;
    };
    DatabaseConnectionFactory::clearLastError();

    m_userDatabase = OrvUserDatabasePtr::create();
    if (!m_userDatabase->open(userPath))
        return refuse(QStringLiteral("The user database"), userPath, QSqlError());

    m_fontDatabase = QSharedPointer<FontDatabase>::create(fontPath);
    const QSqlDatabase connection = m_fontDatabase->database();
    if (!connection.isOpen())
        return refuse(QStringLiteral("The font database"), fontPath, connection.lastError());

    auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(m_fontDatabase);
    FontRepositoryStrategyPtr cached(new CachedFontRepositoryStrategy(relational));
    m_fontRepository = QSharedPointer<OrvFontRepository>::create(cached, m_userDatabase);

    m_featureRepository = QSharedPointer<OrvFeatureRepository>::create(
        QSharedPointer<RelationalFeatureRepositoryStrategy>::create(m_fontDatabase));

    const QString featuresFolder = folder.isEmpty() ? QString() : folder + QStringLiteral("features");
    m_similarityWrapper = new OrvSimilarityWrapper(featureExtractionProgramPath(), similaritySearchProgramPath(),
                                                   featuresFolder, m_fontRepository, connection.databaseName(),
                                                   SqliteDriver, connection.userName(), connection.password());

    m_fontAdder = FontAdder::create(analysisProgramPath(), m_similarityWrapper->featureInvalidator(), m_userDatabase, m_fontRepository,
                                    m_featureRepository);
    if (m_ending)
        m_fontAdder->cancelForShutdown();
    m_analysisMigration = new AnalysisMigration(m_fontDatabase, m_fontRepository, m_fontAdder);
    // A font whose share did not bring its bytes is read again once the
    // share answers again.
    connect(SystemFontManager::instance(), &SystemFontManager::shareAnswersAgain, m_fontAdder.data(),
            &FontAdder::retryUnreadOn);

    if (m_fontSampleGenerator)
        m_fontSampleGenerator->setFontSource(m_fontRepository);

    m_existingFontsGroup = ExistingFontsGroupPtr(new ExistingFontsGroup(m_fontRepository));

    m_systemFontGroupList = SystemFontGroupListPtr::create();
    m_systemFontGroupList->addBuiltInGroups(m_existingFontsGroup);

    m_userFontGroupList = UserFontGroupListPtr::create(
        m_systemFontGroupList->group(SystemFontGroupList::AllFontsGroupId), m_userDatabase);

    SystemFontManager *manager = SystemFontManager::instance();
    connect(manager, &SystemFontManager::activeFontsChanged, this, &FontManagementService::onActiveFontsChanged,
            Qt::QueuedConnection);
    connect(manager, &SystemFontManager::libraryFilesSettled, this, &FontManagementService::checkFontFiles,
            Qt::QueuedConnection);
    // A share that is slow, fails or answers again is told in the service's
    // log, which the control centre and the tray show.
    const auto tellNotice = [](const QString &text) {
        if (VEZLog *log = VEZLog::instance())
            log->addEntry(VEZLog::Message, text);
    };
    for (const QString &text : manager->connectFolderNotices(this, tellNotice))
        tellNotice(text);
    // Fonts that became active while no service looked (installed while it
    // was down, or after a change it had not handed on when it ended) are
    // new to this start. Without a record, as at the first start, what is
    // active now counts as seen.
    bool recorded = false;
    manager->fileStates()->loadSeen(&recorded);
    manager->fileStates()->loadAnalysed();
    m_comparesActiveFontsAtStart = recorded;
    m_looksAtSeenFilesAtStart = recorded;
    m_takesNextActiveFontsAsSeen = false;
    if (recorded) {
        // Compared with what fontconfig lists once the start is done.
    } else if (manager->hasReadActiveFonts()) {
        saveLastActiveFonts(manager->activeFonts());
    } else {
        // fontconfig could not be read yet: what it lists once it can
        // counts as seen.
        m_takesNextActiveFontsAsSeen = true;
    }
    return true;
}

void FontManagementService::saveLastActiveFonts(const QSet<SystemFontDescriptor> &fonts)
{
    SystemFontManager::instance()->fileStates()->saveSeen(fonts);
}

void FontManagementService::releaseBackEnd()
{
    QSharedPointer<OrvFontRepository> fontRepository;
    QSharedPointer<OrvFeatureRepository> featureRepository;
    SystemFontGroupListPtr systemFontGroupList;
    UserFontGroupListPtr userFontGroupList;
    QSharedPointer<FontDatabase> fontDatabase;
    ExistingFontsGroupPtr existingFontsGroup;
    // Whatever is still held elsewhere (the library, a user group, a command,
    // the scanner) holds the user database too, and a notice queued for it
    // finds the database there: it goes with the last of them.
    OrvUserDatabasePtr userDatabase;
    // A scanner still held elsewhere (the control centre, a window) uses the
    // similarity driver until it goes: the driver goes with it.
    QSharedPointer<FontAdder> survivingAdder;
    {
        QWriteLocker locker(&m_lock);
        delete m_analysisMigration;
        m_analysisMigration = nullptr;
        if (SystemFontManager::hasInstance())
            disconnect(SystemFontManager::instance(), nullptr, this, nullptr);
        m_takesNextActiveFontsAsSeen = false;
        m_looksAtSeenFilesAtStart = false;
        if (SystemFontManager::hasInstance()) {
            SystemFontManager::instance()->fileStates()->resetLibrary();
            // What the scanner analysed since the last check.
            SystemFontManager::instance()->fileStates()->saveAnalysed();
        }
        QWeakPointer<FontAdder> adder = m_fontAdder;
        m_fontAdder.reset();
        survivingAdder = adder.toStrongRef();
        if (survivingAdder && m_similarityWrapper) {
            survivingAdder->stopAdding();
            connect(survivingAdder.data(), &QObject::destroyed, m_similarityWrapper, &QObject::deleteLater);
        } else {
            delete m_similarityWrapper;
        }
        m_similarityWrapper = nullptr;

        // Taken out under the lock, let go of after it.
        fontRepository.swap(m_fontRepository);
        featureRepository.swap(m_featureRepository);
        systemFontGroupList.swap(m_systemFontGroupList);
        userFontGroupList.swap(m_userFontGroupList);
        fontDatabase.swap(m_fontDatabase);
        existingFontsGroup.swap(m_existingFontsGroup);
        userDatabase.swap(m_userDatabase);
    }
    fontRepository.reset();
    featureRepository.reset();
    systemFontGroupList.reset();
    userFontGroupList.reset();
    fontDatabase.reset();
    existingFontsGroup.reset();
    userDatabase.reset();
}

void FontManagementService::startPriv()
{
    QString errorText;
    bool built = false;
    {
        QWriteLocker locker(&m_lock);
        m_startErrorText.clear();
        built = buildBackEnd(&errorText);
        if (!built)
            m_startErrorText = errorText;
    }
    if (!built) {
        // Running on closed databases would lose whatever the user does.
        qDebug().noquote() << "E_0_The font management service cannot start:" << errorText;
        releaseBackEnd();
        emit startFailed(errorText);
        return;
    }

    checkFontFiles(true);
    // Ended while it checked: the stop that follows releases what was built.
    if (m_ending)
        return;

    {
        // A reference folder that a stop left out of date (made while a scan
        // stored vectors, or never invalidated) is made anew now, not at the
        // first request.
        QReadLocker locker(&m_lock);
        if (m_similarityWrapper)
            m_similarityWrapper->refreshFeatures();
    }

    // Before the start is reported (the scanner lives in this thread, so
    // the resume is done on return): whoever waits for the start finds the
    // scan going on, never paused for a moment.
    const QSharedPointer<FontAdder> adder = fontAdder();
    bool resume = false;
    {
        QReadLocker locker(&m_lock);
        resume = m_resumesRestoredScan;
    }
    if (resume && adder && adder->isPaused())
        adder->startAdding();
    // Fonts installed while the last service ran that it did not search to
    // the end are searched now.
    if (adder)
        adder->addInstalledFonts(QStringList());
    bool compare = false;
    {
        QReadLocker locker(&m_lock);
        compare = m_comparesActiveFontsAtStart;
    }
    if (compare)
        onActiveFontsChanged();

    // Records an older analysis got wrong are analysed again, as a scan
    // that runs from here on.
    // (It goes only in this thread, with the back end.)
    AnalysisMigration *migration = nullptr;
    {
        QReadLocker locker(&m_lock);
        migration = m_analysisMigration;
    }
    if (migration)
        migration->start();

    {
        QMutexLocker locker(&m_stopMutex);
        m_started = true;
    }
    emit started();
}

void FontManagementService::stopPriv()
{
    m_retryTimer->stop();
    m_shareCheckTimer->stop();
    m_refusedCheckRetryMs = FirstRefusedCheckRetryMs;
    releaseBackEnd();
    {
        QMutexLocker locker(&m_stopMutex);
        m_started = false;
        m_stopCondition.wakeAll();
    }
    emit stopped();
}

// ---- accessors

QSharedPointer<FontAdder> FontManagementService::fontAdder() const
{
    QReadLocker locker(&m_lock);
    return m_fontAdder;
}

QSharedPointer<OrvFontRepository> FontManagementService::fontRepository() const
{
    QReadLocker locker(&m_lock);
    return m_fontRepository;
}

SystemFontGroupListPtr FontManagementService::systemFontGroupList() const
{
    QReadLocker locker(&m_lock);
    return m_systemFontGroupList;
}

UserFontGroupListPtr FontManagementService::userFontGroupList() const
{
    QReadLocker locker(&m_lock);
    return m_userFontGroupList;
}

ExistingFontsGroupPtr FontManagementService::existingFontsGroup()
{
    QReadLocker locker(&m_lock);
    return m_existingFontsGroup;
}

UpdateCheckCommandPtr FontManagementService::createUpdateCheckCommand()
{
    return UpdateCheckCommandPtr(new UpdateCheckCommand);
}

void FontManagementService::setFontSampleGenerator(FontSampleGeneratorPtr generator)
{
    QWriteLocker locker(&m_lock);
    m_fontSampleGenerator = std::move(generator);
}

void FontManagementService::setResumesRestoredScan(bool resume)
{
    QWriteLocker locker(&m_lock);
    m_resumesRestoredScan = resume;
}

void FontManagementService::setDataFolderChecked(bool checked)
{
    QWriteLocker locker(&m_lock);
    m_dataFolderChecked = checked;
}

// ---- factories

FontSampleJobPtr FontManagementService::createFontSample(const QList<int> &fontIds, const QString &fileName,
                                                         QString sampleText, int kind)
{
    FontSampleGeneratorPtr generator;
    {
        QReadLocker locker(&m_lock);
        generator = m_fontSampleGenerator;
    }
    if (!generator)
        return {};
    if (sampleText.isEmpty())
        sampleText = QStringLiteral("The quick brown fox jumps over lazy dog.");
    return generator->generate(fontIds, fileName, sampleText, kind);
}

FontSampleJobPtr FontManagementService::createFontSampleForAllFonts(QString saveFileName, QString sampleText)
{
    const QSharedPointer<OrvFontRepository> repository = fontRepository();
    return createFontSample(repository ? repository->fontIds() : QList<int>(), saveFileName, sampleText, 0);
}

FontSampleJobPtr FontManagementService::createFontSampleForFonts(QList<int> fontIdList, QString saveFileName,
                                                                 QString sampleText)
{
    return createFontSample(fontIdList, saveFileName, sampleText, 0);
}

FontSampleJobPtr FontManagementService::createFontSampleSheetFotFonts(QList<int> fontIdList, QString saveFileName,
                                                                      QString sampleText)
{
    return createFontSample(fontIdList, saveFileName, sampleText, 1);
}

ClearDatabaseCommandPtr FontManagementService::clearDatabase()
{
    QReadLocker locker(&m_lock);
    return ClearDatabaseCommandPtr(new ClearDatabaseCommand(m_fontAdder, m_fontRepository, m_featureRepository));
}

SetFontsHiddenCommandPtr FontManagementService::setFontsHidden(QList<int> fontIdList, bool hidden)
{
    return SetFontsHiddenCommandPtr(new SetFontsHiddenCommand(std::move(fontIdList), hidden, fontRepository()));
}

RemoveFontsCommandPtr FontManagementService::removeFonts(QList<int> fontIdList)
{
    return RemoveFontsCommandPtr(new RemoveFontsCommand(std::move(fontIdList), fontRepository()));
}

SetOnlineSourceCommandPtr FontManagementService::setFontsOnlineSource(QList<int> fontIdList, QString onlineSource,
                                                                      int onlineId)
{
    return SetOnlineSourceCommandPtr(
        new SetOnlineSourceCommand(std::move(fontIdList), std::move(onlineSource), onlineId, fontRepository()));
}

ClearOnlineSourceCommandPtr FontManagementService::clearFontsOnlineSource(QList<int> fontIdList)
{
    return ClearOnlineSourceCommandPtr(new ClearOnlineSourceCommand(std::move(fontIdList), fontRepository()));
}

CloneGroupCommandPtr FontManagementService::cloneGroup(int groupId, QString groupName)
{
    QReadLocker locker(&m_lock);
    return CloneGroupCommandPtr(new CloneGroupCommand(m_userDatabase, groupId, std::move(groupName)));
}

GroupWriteCommandPtr FontManagementService::writeGroup(GroupWriteCommand::Operation operation, int groupId,
                                                      QString groupName)
{
    QReadLocker locker(&m_lock);
    return GroupWriteCommandPtr(new GroupWriteCommand(m_userDatabase, operation, groupId, std::move(groupName)));
}

AddFontsToGroupsCommandPtr FontManagementService::addFontsToGroups(QList<int> groupIdList, QList<int> fontIdList)
{
    QReadLocker locker(&m_lock);
    return AddFontsToGroupsCommandPtr(new AddFontsToGroupsCommand(m_fontRepository, m_userDatabase,
                                                                  std::move(groupIdList), std::move(fontIdList)));
}

RemoveFontsFromGroupsCommandPtr FontManagementService::removeFontsFromGroups(QList<int> groupIdList,
                                                                             QList<int> fontIdList)
{
    QReadLocker locker(&m_lock);
    return RemoveFontsFromGroupsCommandPtr(new RemoveFontsFromGroupsCommand(
        m_fontRepository, m_userDatabase, std::move(groupIdList), std::move(fontIdList)));
}

FontActivityChangeCommandPtr FontManagementService::setFontActivityType(QList<int> fontIdList,
                                                                        orvane::systemfm::ActivityType activityType)
{
    QWriteLocker locker(&m_lock);
    const FontGroupPtr systemFonts =
        m_systemFontGroupList ? m_systemFontGroupList->group(SystemFontGroupList::SystemFontsGroupId) : FontGroupPtr();
    const FontActivityChangeCommandPtr command(
        new FontActivityChangeCommand(m_fontRepository, systemFonts, std::move(fontIdList), activityType));
    m_activityChanges.erase(std::remove_if(m_activityChanges.begin(), m_activityChanges.end(),
                                           [](const QWeakPointer<FontActivityChangeCommand> &change) {
                                               return change.isNull();
                                           }),
                            m_activityChanges.end());
    m_activityChanges.append(command);
    return command;
}

UpdateFileExistsCommandPtr FontManagementService::updateFileExistance()
{
    QReadLocker locker(&m_lock);
    return UpdateFileExistsCommandPtr(new UpdateFileExistsCommand(m_fontRepository));
}

ExportFontsCommandPtr FontManagementService::exportFonts(QString fileName, QList<int> fontIdList)
{
    const QSharedPointer<OrvFontRepository> repository = fontRepository();
    if (fontIdList.isEmpty() || !repository)
        return {};
    const QList<StaticFontPtr> fonts =
        repository->findMatchingFonts(FontGroup::narrowedToIds(SearchCriteriaPtr(), fontIdList));
    const QStringList files = ExportFontsCommand::filesOfFonts(fonts);
    if (files.isEmpty())
        return {};
    return ExportFontsCommandPtr(new ExportFontsCommand(ZipArchive(fileName), files));
}

ExportFontsCommandPtr FontManagementService::exportAllFonts(QString fileName)
{
    const QSharedPointer<OrvFontRepository> repository = fontRepository();
    if (!repository || repository->fontIds().isEmpty())
        return {};
    const QStringList files = ExportFontsCommand::filesOfFonts(repository->fonts());
    if (files.isEmpty())
        return {};
    return ExportFontsCommandPtr(new ExportFontsCommand(ZipArchive(fileName), files));
}

ExtractFontArchiveCommandPtr FontManagementService::extractFontArchive(QString fileName, QString destPath,
                                                                       bool isPurchased)
{
    return ExtractFontArchiveCommandPtr(new ExtractFontArchiveCommand(ZipArchive(fileName), destPath, isPurchased));
}

SimilarFontsGroupPtr FontManagementService::similarFontsGroup(int fontId, int resultLimit, QList<int> fontIdList,
                                                              SimilarFontsGroup::SimilarityMethod method)
{
    QReadLocker locker(&m_lock);
    return SimilarFontsGroupPtr(
        new SimilarFontsGroup(m_fontRepository, m_similarityWrapper, fontId, resultLimit, fontIdList, method));
}

FontGroupPtr FontManagementService::createRecentLimitedFontGroup(SystemFontGroupList::GroupId groupId,
                                                                 int recentLimit)
{
    const SystemFontGroupListPtr groups = systemFontGroupList();
    const FontGroupPtr source = groups ? groups->group(SystemFontGroupList::AllFontsGroupId) : FontGroupPtr();
    if (!source)
        return {};
    switch (groupId) {
    case SystemFontGroupList::RecentlyAddedFontsGroupId:
        return FontGroupPtr(new RecentlyAddedFontsGroup(source, recentLimit));
    case SystemFontGroupList::RecentlyActivatedFontsGroupId:
        return FontGroupPtr(new RecentlyActivatedFontsGroup(source, recentLimit));
    case SystemFontGroupList::RecentlyDeactivatedFontsGroupId:
        return FontGroupPtr(new RecentlyDeactivatedFontsGroup(source, recentLimit));
    default:
        return {};
    }
}

// ---- user groups, at once in the caller's thread

int FontManagementService::addGroup(QString groupName)
{
    const GroupWriteCommandPtr command = writeGroup(GroupWriteCommand::Add, 0, std::move(groupName));
    (*command)();
    return command->groupId();
}

bool FontManagementService::removeGroup(int groupId)
{
    return runGroupWrite(GroupWriteCommand::Remove, groupId);
}

bool FontManagementService::renameGroup(int groupId, QString groupName)
{
    return runGroupWrite(GroupWriteCommand::Rename, groupId, std::move(groupName));
}

bool FontManagementService::clearGroup(int groupId)
{
    return runGroupWrite(GroupWriteCommand::Clear, groupId);
}

bool FontManagementService::runGroupWrite(GroupWriteCommand::Operation operation, int groupId, QString groupName)
{
    const GroupWriteCommandPtr command = writeGroup(operation, groupId, std::move(groupName));
    (*command)();
    return command->state() == AbstractAsynchronousCommand::Finished;
}

// ---- adding and rescanning

FontManagementService::ErrorType FontManagementService::addFonts(QStringList filePaths, QString onlineSource,
                                                                 int onlineId)
{
    ErrorType result = NoError;
    if (!onlineSource.isEmpty() || onlineId != 0) {
        // Online data describes one font file: nothing to describe, nothing to do.
        if (filePaths.isEmpty())
            return NoError;
        if (filePaths.size() > 1)
            return MultipleFilesError;
        if (QFileInfo(filePaths.first()).isDir())
            return FolderError;
        if (!orv::writeOnlineInfo(filePaths.first(), onlineId, onlineSource, QDateTime::currentDateTime(), false))
            result = OnlineInfoError;
    }
    const QSharedPointer<FontAdder> adder = fontAdder();
    if (adder)
        adder->addFontsFromPaths(filePaths);
    return result;
}

void FontManagementService::rescanFonts()
{
    SystemFontManager *manager = SystemFontManager::instance();
    QStringList paths;
    QSet<QString> seen;
    const QSet<SystemFontDescriptor> active = manager->activeFonts();
    for (const SystemFontDescriptor &font : active) {
        if (!seen.contains(font.filePath())) {
            seen.insert(font.filePath());
            paths.append(font.filePath());
        }
    }
    paths.append(manager->activeFontFiles());

    const QString folder = orv::userSettingsFolder();
    paths.append(ScannerFiles::loadOldDatabaseFontFiles(folder));
    paths.removeDuplicates();
    // The files go through the scanner's record of installed fonts, stored
    // before their search starts and kept until their faces are: a first
    // start has counted the active fonts as seen already, and a stop before
    // the search found them all would lose the rest for good.
    if (const QSharedPointer<FontAdder> adder = fontAdder()) {
        adder->addInstalledFonts(paths);
        QFile::remove(ScannerFiles::oldDatabaseFontFilesPath(folder));
    }

    QStringList scanned;
    for (const QString &path : ScannerFiles::loadScanPaths(folder)) {
        if (!paths.contains(path) && !scanned.contains(path))
            scanned.append(path);
    }
    if (!scanned.isEmpty())
        addFonts(scanned);
}

// Files of the library that are gone leave the groups, those back again
// return, and those that now hold another version (one copied over the old)
// are analysed again in place, once left alone: at the start and whenever
// the system's fonts change. Those replaced while no service ran have the
// system's caches of them made anew too: nothing watched them then.
void FontManagementService::checkFontFiles(bool atStart)
{
    if (!fontRepository())
        return;
    orvane::systemfm::FontFileStates *states = SystemFontManager::instance()->fileStates();
    const UpdateFileExistsCommandPtr check = updateFileExistance();
    {
        QReadLocker locker(&m_lock);
        check->setChecksContents(states->libraryStamps(), states->analysedFiles());
        // After a refusal, a write that would meet the library still held
        // is left to the next try at once: waiting for it would hold this
        // thread for the store's busy time at every check until then.
        const QSharedPointer<FontDatabase> database = m_fontDatabase;
        if (database && m_refusedCheckRetryMs != FirstRefusedCheckRetryMs) {
            check->setHeldProbe([database](QSqlError *reason) {
                return DatabaseConnectionFactory::isHeldForWriting(database->database(), reason);
            });
        }
    }
    {
        QWriteLocker locker(&m_lock);
        m_fileCheck = check;
    }
    // Canceled at once by an end that came before it was known.
    if (m_ending)
        check->cancel();
    check->start();
    check->waitForFinished();
    if (check->state() != AbstractAsynchronousCommand::Finished)
        return;
    if (check->leftUnanswered() && !m_shareCheckTimer->isActive())
        m_shareCheckTimer->start();
    const QList<int> changed = check->changedFontIds();
    states->setLibraryStamps(check->fileStamps());
    states->setAnalysed(check->analysedFiles());
    // At the start, before the scanner tells of any file it analyses, the
    // files that left the library take what was kept of them along.
    if (atStart) {
        if (const QSharedPointer<OrvFontRepository> repository = fontRepository()) {
            QSet<QString> files;
            for (const StaticFontPtr &font : repository->fonts()) {
                if (font)
                    files.insert(font->fileName());
            }
            states->keepAnalysedOf(files);
        }
    }
    states->saveAnalysed();
    // A file still being written is decided on once left alone, whether or
    // not the system tells of it again then. Records the store refused
    // (another program holding the library) are written by a check soon
    // after, whether or not anything else moves.
    const qint64 recheckMs = qMin<qint64>(check->recheckMs(), orvane::systemfm::FontFileStates::SettleMs);
    const QString refusal = check->storeRefusal();
    if (refusal.isEmpty() && m_refusedCheckRetryMs != FirstRefusedCheckRetryMs) {
        qDebug().noquote() << "M_1_FontManagementService: the check of the library's files stored all its records, "
                              "after refusals";
        m_refusedCheckRetryMs = FirstRefusedCheckRetryMs;
    }
    if (recheckMs > 0)
        states->lookAgainOnceSettled(recheckMs, atStart);
    // A check that a notice brought while a try is pending leaves that try
    // as it is.
    if (!refusal.isEmpty() && !m_retryTimer->isActive())
        retryRefusedCheck(refusal);
    const QSharedPointer<FontAdder> adder = fontAdder();
    const QSharedPointer<OrvFontRepository> repository = fontRepository();
    if (changed.isEmpty() || !adder || !repository)
        return;
    QStringList paths;
    for (int id : changed) {
        const StaticFontPtr font = repository->font(id);
        if (font && !paths.contains(font->fileName())) {
            paths.append(font->fileName());
            qDebug().noquote() << "D_0_FONT FILE CHANGED:" << font->fileName();
        }
    }
    if (atStart)
        SystemFontManager::instance()->notifyFilesReplaced(paths);
    adder->reanalyseFonts(changed);
    // A new version may hold more faces than the old one.
    adder->addInstalledFonts(paths);
}

void FontManagementService::retryRefusedCheck(const QString &reason)
{
    const int delay = m_refusedCheckRetryMs;
    m_refusedCheckRetryMs = qMin(delay * 2, LongestRefusedCheckRetryMs);
    qDebug().noquote() << QStringLiteral("W_1_FontManagementService: the library's files are checked again in %1 s, "
                                         "for the records the store refused: %2")
                              .arg(QString::number(delay / 1000.0), reason);
    m_retryTimer->start(delay);
}

void FontManagementService::onActiveFontsChanged()
{
    const QSharedPointer<OrvFontRepository> repository = fontRepository();
    if (!repository)
        return;
    checkFontFiles();
    // Until fontconfig has been read, no font is known to be active, and
    // none is taken as gone or new.
    SystemFontManager *manager = SystemFontManager::instance();
    if (!manager->hasReadActiveFonts())
        return;
    // The library is read before the system: a font removed in between had
    // its activation undone before its record went, so it cannot show up
    // here as newly active and come back.
    const QStringList knownFileNames = repository->faceIndexesByFileName().keys();
    const QSet<SystemFontDescriptor> current = manager->activeFonts();
    {
        QWriteLocker locker(&m_lock);
        if (std::exchange(m_takesNextActiveFontsAsSeen, false)) {
            locker.unlock();
            saveLastActiveFonts(current);
            return;
        }
    }
    // A file seen before and written again that the library does not hold
    // (refused while half written, whole now, also while no service ran) is
    // looked at again; the check of the library's files above takes those
    // it holds.
    bool atStart = false;
    {
        QWriteLocker locker(&m_lock);
        atStart = std::exchange(m_looksAtSeenFilesAtStart, false);
    }
    orvane::systemfm::FontFileStates *states = manager->fileStates();
    const NewFontsFilterFunctor notInLibrary(knownFileNames, OrvPlatform::fileNameCaseSensitivity());
    const auto inLibrary = [&notInLibrary](const QString &path) {
        return !notInLibrary(SystemFontDescriptor(path, QString(), QString(), 0));
    };
    if (atStart)
        lookAtSeenFilesOnShares(inLibrary);
    const orvane::systemfm::FontFileStates::Changes changes
        = states->compare(current, inLibrary, atStart, states->takeWrittenFiles());
    if (!changes.writtenAgain.isEmpty()) {
        for (const QString &path : changes.writtenAgain)
            qDebug().noquote() << "D_0_FONT FILE WRITTEN AGAIN:" << path;
        states->stampSeen(changes.writtenAgain);
        // Nothing had fontconfig's cache of these made anew: a file written
        // in place leaves its folder's time standing.
        if (!changes.writtenWhileStopped.isEmpty())
            manager->notifyFilesReplaced(changes.writtenWhileStopped);
        if (const QSharedPointer<FontAdder> adder = fontAdder())
            adder->addInstalledFonts(changes.writtenAgain);
    }
    if (!changes.listChanged) {
        // The stamps of the files looked at again are kept with the record.
        if (!changes.writtenAgain.isEmpty())
            saveLastActiveFonts(states->seenFonts());
        return;
    }

    const QList<SystemFontDescriptor> newFonts = QtConcurrent::blockingFiltered(changes.newFonts, notInLibrary);

    QStringList opened;
    for (const SystemFontDescriptor &font : qAsConst(newFonts)) {
        // Told when its open is over.
        if (!m_newFontCheck->isChecking(font.filePath()))
            opened.append(font.filePath());
    }
    m_lastActiveFonts = current;
    m_newFontCheck->check(opened);
}

void FontManagementService::lookAtSeenFilesOnShares(const std::function<bool(const QString &)> &inLibrary)
{
    // The keeper tells a seen file changed while no service ran by its
    // stamp; one on a share is looked at by a child, which a share that
    // does not answer is left to (the file is then taken as unchanged).
    using orvane::systemfm::FontFileStates;
    FontFileStates *states = SystemFontManager::instance()->fileStates();
    QStringList onShares;
    for (const SystemFontDescriptor &font : states->seenFonts()) {
        if (FontFileStates::isLeftToChildren(font.filePath()) && !inLibrary(font.filePath()))
            onShares.append(font.filePath());
    }
    if (onShares.isEmpty())
        return;
    LibraryFileLooks looks([this] { return m_ending.load(); });
    const QHash<QString, LibraryFileLooks::State> looked = looks.states(onShares, false);
    FontFileStates::FileStamps stamps;
    for (auto it = looked.cbegin(); it != looked.cend(); ++it) {
        if (it->answered)
            stamps.insert(it.key(), it->stamp);
    }
    FontFileStates::knowStamps(stamps);
}

void FontManagementService::takeNewFonts(const QStringList &paths, const QStringList &dropped)
{
    const QSharedPointer<FontAdder> adder = fontAdder();
    // Told after the stop: not seen, they are new to the next start.
    if (!adder)
        return;
    for (const QString &path : paths)
        qDebug().noquote() << "D_0_NEW FONTS DETECTED:" << path;
    SystemFontManager *manager = SystemFontManager::instance();
    // The scanner remembers them until it has searched them, also across a
    // restart, which takes the active fonts of its time as seen.
    // What they hold now is what the scanner is given: a later change,
    // also while no service runs, is told as written again. Dropped files
    // count as seen, with the stamp they have now: the keeper tells when
    // one is written again (the rest of a font still to come), also while
    // no service runs, and it is looked at again then.
    if (!paths.isEmpty() || !dropped.isEmpty())
        manager->fileStates()->stampSeen(paths + dropped);
    if (!paths.isEmpty())
        adder->addInstalledFonts(paths);

    // Only now, and without those still being opened: a service that ends
    // before finds them again at its start, those handed on in the
    // scanner's record, the others as new.
    QSet<SystemFontDescriptor> seen = m_lastActiveFonts;
    for (auto it = seen.begin(); it != seen.end();) {
        if (m_newFontCheck->isChecking(it->filePath()))
            it = seen.erase(it);
        else
            ++it;
    }
    saveLastActiveFonts(seen);
}

#include "fontadder.h"

#include "databaseconnectionfactory.h"
#include "featureinvalidatorinterface.h"
#include "fontandfeatureinsertionjob.h"
#include "fontfilestates.h"
#include "fontprocessingjob.h"
#include "sharefontcopy.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvpaths.h"
#include "scannerfiles.h"
#include "systemfontmanager.h"
#include "vezlog.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QReadLocker>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWriteLocker>

#include <algorithm>

namespace {

QString createUuidString()
{
    return QUuid::createUuid().toString();
}

QString storeFailureText(const QString &cause)
{
    return FontAdder::tr("Fonts could not be stored in the library: %1").arg(cause);
}

// Found faces are written to the queue file shortly after they arrive, not
// once per file of a search; a batch is never stored before its faces are
// in the file.
const int QueueSaveDelayMs = 500;

} // namespace

FontAdder::FontAdder(const QString &programPath, FeatureInvalidatorInterface *similarityWrapper,
                     QSharedPointer<OrvUserDatabase> userDatabase, QSharedPointer<OrvFontRepository> fontRepository,
                     QSharedPointer<OrvFeatureRepository> featureRepository, const QString &queueFolder)
    : m_maxParallelJobs(qMax(1, QThread::idealThreadCount()))
    , m_programPath(programPath)
    , m_queueFolder(queueFolder.isEmpty() ? orv::userSettingsFolder() : queueFolder)
    , m_similarityWrapper(similarityWrapper)
    , m_userDatabase(std::move(userDatabase))
    , m_fontRepository(fontRepository)
    , m_featureRepository(featureRepository)
    , m_saveTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
    , m_settleTimer(new QTimer(this))
{
    qRegisterMetaType<QList<QPair<QString, int> > >("QList<QPair<QString,int> >");
    qRegisterMetaType<AbstractAsynchronousCommand::State>("AbstractAsynchronousCommand::State");

    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(QueueSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &FontAdder::saveQueue);
    m_settleTimer->setSingleShot(true);
    connect(m_settleTimer, &QTimer::timeout, this, &FontAdder::settle);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &FontAdder::retryAfterFailure);

    connect(this, &FontAdder::shouldStart, this, &FontAdder::startAddingPriv);
    connect(this, &FontAdder::shouldStop, this, &FontAdder::stopAddingPriv);
    connect(this, &FontAdder::shouldPause, this, &FontAdder::pauseAddingPriv);
    connect(this, &FontAdder::shouldAddFonts, this, &FontAdder::addFontsFromPathsPriv);
    connect(this, &FontAdder::shouldAddInstalledFonts, this, &FontAdder::addInstalledFontsPriv);
    connect(this, &FontAdder::shouldReanalyseFonts, this, &FontAdder::reanalyseFontsPriv);

    restoreQueue();
}

FontAdder::~FontAdder()
{
    int flags = 0;
    {
        QWriteLocker locker(&m_lock);
        m_flags |= Destroying;
        flags = m_flags;
    }
    abortSearchForFontFiles();
    m_saveTimer->stop();
    m_settleTimer->stop();
    m_retryTimer->stop();
    if (m_insertionTimer)
        m_insertionTimer->stop();

    // The run ends here, but nothing it has not stored is lost: every face
    // still queued, analysed or in work stays in the queue file, and the next
    // scanner starts paused with it. The batch being stored is completed by
    // the insertion job's own destructor; the run's end is logged after it.
    // A stop that was told already (an abort) is not told again.
    int endEntry = 0;
    if ((flags & AddingFonts) && !(flags & Paused) && (!(flags & Stopping) || m_endEntry != 0)) {
        const bool pending = !m_jobs.isEmpty() || !m_processed.isEmpty() || !m_queue.isEmpty()
            || !m_settlingFaces.isEmpty();
        endEntry = pending ? VEZLog::ScanAborted : VEZLog::ScanFinished;
    }
    ScannerFiles::saveQueue(m_queueFolder, pendingFaces());

    for (const FontProcessingJobPtr &job : qAsConst(m_jobs)) {
        job->disconnect(this);
        job->cancel(); // ends its program now, in this thread
    }
    for (const FindFontFilesCommandPtr &search : qAsConst(m_searches)) {
        search->disconnect(this);
        m_leftSearches.append(search);
    }
    // Told to stop, a search ends at its next file; one held by a mount that
    // does not answer is left to end by itself, or with the program.
    for (const FindFontFilesCommandPtr &search : qAsConst(m_leftSearches)) {
        if (search->isBodyUnderWay())
            new FindFontFilesCommandPtr(search);
    }
    if (m_insertionJob) {
        m_insertionJob->disconnect(this);
        m_insertionJob->waitForFinished();
        // Its faces are in the queue file already.
        if (m_insertionJob->state() == AbstractAsynchronousCommand::Failed) {
            log(VEZLog::Message, storeFailureText(m_insertionJob->errorText()));
            if (endEntry == VEZLog::ScanFinished)
                endEntry = VEZLog::ScanAborted;
        }
    }
    m_insertionJob.reset();
    if (m_deferring && m_fontRepository)
        m_fontRepository->flushDeferredNotifications();
    if (endEntry != 0)
        log(endEntry);
}

QSharedPointer<FontAdder> FontAdder::create(const QString &programPath,
                                            FeatureInvalidatorInterface *similarityWrapper,
                                            QSharedPointer<OrvUserDatabase> userDatabase,
                                            QSharedPointer<OrvFontRepository> fontRepository,
                                            QSharedPointer<OrvFeatureRepository> featureRepository,
                                            const QString &queueFolder)
{
    return QSharedPointer<FontAdder>(
        new FontAdder(programPath, similarityWrapper, userDatabase, fontRepository, featureRepository,
                      queueFolder),
        [](FontAdder *adder) {
            // Its timers and processes belong to its thread.
            if (adder->thread() == QThread::currentThread())
                delete adder;
            else
                adder->deleteLater();
        });
}

// ---- getters

int FontAdder::state() const
{
    QReadLocker locker(&m_lock);
    return m_flags;
}

bool FontAdder::isSearchingForFontFiles() const { return state() & SearchingForFontFiles; }
bool FontAdder::isAdding() const { return state() & AddingFonts; }
bool FontAdder::isStopping() const { return state() & Stopping; }
bool FontAdder::isPaused() const { return state() & Paused; }
bool FontAdder::isPausing() const { return state() & Pausing; }

QString FontAdder::failureText() const
{
    QReadLocker locker(&m_lock);
    return (m_flags & FailurePause) ? m_failureText : QString();
}

int FontAdder::numberOfFonts() const
{
    QReadLocker locker(&m_lock);
    return m_numberOfFonts;
}

int FontAdder::numberOfAddedFonts() const
{
    QReadLocker locker(&m_lock);
    return m_numberOfAddedFonts;
}

QHash<QString, FindFontFilesCommand::Error> FontAdder::failedFontFiles() const
{
    QReadLocker locker(&m_lock);
    return m_failedFontFiles;
}

QString FontAdder::programPath() const
{
    return m_programPath;
}

int FontAdder::maxParallelJobs() const
{
    QReadLocker locker(&m_lock);
    return m_maxParallelJobs;
}

int FontAdder::settleTime() const
{
    QReadLocker locker(&m_lock);
    return m_settleMs;
}

int FontAdder::insertionInterval() const
{
    QReadLocker locker(&m_lock);
    return m_insertionInterval;
}

QString FontAdder::queueFolder() const
{
    return m_queueFolder;
}

void FontAdder::setMaxParallelJobs(int count)
{
    QWriteLocker locker(&m_lock);
    m_maxParallelJobs = qMax(1, count);
}

void FontAdder::setSettleTime(int milliseconds)
{
    {
        QWriteLocker locker(&m_lock);
        m_settleMs = qMax(0, milliseconds);
    }
    // What waits already is looked at again under the new time, not left to
    // the moment the old one gave it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                QWriteLocker locker(&m_lock);
                const qint64 now = QDateTime::currentMSecsSinceEpoch();
                for (qint64 &at : m_settlingFiles)
                    at = qMin(at, now);
                for (qint64 &at : m_settlingFaces)
                    at = qMin(at, now);
            }
            settle();
        },
        Qt::QueuedConnection);
}

void FontAdder::setRetryDelays(int firstMs, int longestMs)
{
    QWriteLocker locker(&m_lock);
    m_firstRetryMs = qMax(1, firstMs);
    m_longestRetryMs = qMax(m_firstRetryMs, longestMs);
    m_retryDelayMs = m_firstRetryMs;
}

void FontAdder::setInsertionInterval(int milliseconds)
{
    QWriteLocker locker(&m_lock);
    m_insertionInterval = qMax(1, milliseconds);
}

// ---- requests from any thread

void FontAdder::startAdding()
{
    emit shouldStart();
}

void FontAdder::stopAdding()
{
    emit shouldStop();
}

void FontAdder::pauseAdding()
{
    emit shouldPause();
}

void FontAdder::addFontsFromPaths(QStringList pathList)
{
    emit shouldAddFonts(pathList);
}

void FontAdder::addInstalledFonts(QStringList pathList)
{
    emit shouldAddInstalledFonts(pathList);
}

void FontAdder::reanalyseFonts(QList<int> fontIds)
{
    emit shouldReanalyseFonts(fontIds);
}

void FontAdder::abortSearchForFontFiles()
{
    QList<FindFontFilesCommandPtr> searches;
    {
        QReadLocker locker(&m_lock);
        searches = m_searches.values();
    }
    for (const FindFontFilesCommandPtr &search : qAsConst(searches))
        search->cancel();
}

void FontAdder::cancelForShutdown()
{
    {
        QWriteLocker locker(&m_lock);
        m_flags |= Destroying;
    }
    abortSearchForFontFiles();
}

// ---- queue

void FontAdder::restoreQueue()
{
    // Searched again when the service asks for them (addInstalledFonts).
    m_installedFonts = ScannerFiles::loadInstalledFonts(m_queueFolder);
    const FontFileFaceIndexList restored = ScannerFiles::loadQueue(m_queueFolder);
    // A face of the file that is stored already was in a batch when the last
    // scanner ended. Its font row and its vectors are written one after the
    // other; a font row without vectors is removed, so that the face is
    // analysed and stored again, whole. Should that fail, the face stays
    // queued, and the removal is tried again before the run goes on.
    const QList<StaticFontPtr> halfStored = halfStoredFonts(restored);
    const bool removed = removeHalfStoredFonts(halfStored);
    appendNewFaces(restored);
    if (!removed) {
        QSet<FontFileFaceIndex> keys;
        for (const StaticFontPtr &font : halfStored)
            keys.insert(qMakePair(OrvPlatform::pathKey(font->fileName()), font->faceIndex()));
        FontFileFaceIndexList kept;
        for (const FontFileFaceIndex &entry : restored) {
            if (keys.remove(qMakePair(OrvPlatform::pathKey(entry.first), entry.second)))
                kept.append(entry);
        }
        {
            QWriteLocker locker(&m_lock);
            m_queue = kept + m_queue;
            m_numberOfFonts += kept.size();
        }
        emit numberOfFontsChanged();
    }
    if (numberOfFonts() > 0) {
        setFlags(AddingFonts | Paused, 0);
        // Also where no window shows it, the log tells that a scan waits.
        log(VEZLog::ScanPaused);
    }
    saveQueue();
}

// The stored fonts of these faces that have no vectors.
QList<StaticFontPtr> FontAdder::halfStoredFonts(const FontFileFaceIndexList &faces) const
{
    QList<StaticFontPtr> halfStored;
    if (faces.isEmpty() || !m_fontRepository || !m_featureRepository)
        return halfStored;
    const QHash<QString, QList<int>> stored = m_fontRepository->faceIndexesByFileName();
    QSet<FontFileFaceIndex> inStore;
    for (const FontFileFaceIndex &entry : faces) {
        if (stored.value(OrvPlatform::pathKey(entry.first)).contains(entry.second))
            inStore.insert(qMakePair(OrvPlatform::pathKey(entry.first), entry.second));
    }
    if (inStore.isEmpty())
        return halfStored;
    const QList<StaticFontPtr> fonts = m_fontRepository->fonts();
    for (const StaticFontPtr &font : fonts) {
        if (inStore.contains(qMakePair(OrvPlatform::pathKey(font->fileName()), font->faceIndex()))
            && !m_featureRepository->contains(font->id()))
            halfStored.append(font);
    }
    return halfStored;
}

bool FontAdder::removeHalfStoredFonts(const QList<StaticFontPtr> &fonts)
{
    if (fonts.isEmpty())
        return true;
    qDebug().noquote() << QStringLiteral("M_1_FontAdder removes %1 font(s) stored without features").arg(fonts.size());
    DatabaseConnectionFactory::clearLastError();
    if (m_fontRepository->removeFonts(fonts))
        return true;
    failRun(tr("Fonts stored without their features could not be removed: %1")
                .arg(DatabaseConnectionFactory::errorCause(DatabaseConnectionFactory::lastError())));
    return false;
}

// The faces that are neither queued, in work, analysed, being stored nor
// stored already join the queue.
int FontAdder::appendNewFaces(const FontFileFaceIndexList &faces)
{
    if (faces.isEmpty())
        return 0;
    const QHash<QString, QList<int>> stored =
        m_fontRepository ? m_fontRepository->faceIndexesByFileName() : QHash<QString, QList<int>>();
    const FontFileFaceIndexList pending = pendingFaces();
    QSet<FontFileFaceIndex> known(pending.cbegin(), pending.cend());

    FontFileFaceIndexList added;
    for (const FontFileFaceIndex &entry : faces) {
        if (known.contains(entry) || stored.value(OrvPlatform::pathKey(entry.first)).contains(entry.second))
            continue;
        known.insert(entry);
        added.append(entry);
    }
    if (added.isEmpty())
        return 0;
    {
        QWriteLocker locker(&m_lock);
        m_queue.append(added);
        m_numberOfFonts += added.size();
    }
    emit numberOfFontsChanged();
    markQueueChanged();
    return added.size();
}

FontFileFaceIndexList FontAdder::pendingFaces() const
{
    QReadLocker locker(&m_lock);
    FontFileFaceIndexList faces;
    const auto addJob = [&faces](const FontProcessingJobPtr &job) {
        faces.append(qMakePair(job->fontPath(), job->faceIndex()));
    };
    for (const FontProcessingJobPtr &job : m_inserting)
        addJob(job);
    for (const FontProcessingJobPtr &job : m_processed)
        addJob(job);
    for (const FontProcessingJobPtr &job : m_jobs)
        addJob(job);
    for (auto it = m_settlingFaces.cbegin(); it != m_settlingFaces.cend(); ++it)
        faces.append(it.key());
    faces.append(m_queue);
    return faces;
}

void FontAdder::markQueueChanged()
{
    m_queueChanged = true;
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

bool FontAdder::saveQueue()
{
    m_saveTimer->stop();
    m_queueChanged = false;
    QString error;
    if (ScannerFiles::saveQueue(m_queueFolder, pendingFaces(), &error))
        return true;
    // Written again at the next change, or before the run goes on.
    m_queueChanged = true;
    failRun(tr("The scan queue could not be written to %1: %2")
                .arg(QDir::toNativeSeparators(ScannerFiles::queueFilePath(m_queueFolder)), error));
    return false;
}

// ---- flags and counters

bool FontAdder::setFlags(int on, int off)
{
    {
        QWriteLocker locker(&m_lock);
        const int flags = (m_flags | on) & ~off;
        if (flags == m_flags)
            return false;
        m_flags = flags;
    }
    emit stateChanged();
    return true;
}

int FontAdder::endedSearchFlag() const
{
    QReadLocker locker(&m_lock);
    return m_searches.isEmpty() ? int(SearchingForFontFiles) : 0;
}

void FontAdder::setCounters(int numberOfFonts, int numberOfAddedFonts)
{
    bool fontsChanged = false;
    bool addedChanged = false;
    {
        QWriteLocker locker(&m_lock);
        fontsChanged = m_numberOfFonts != numberOfFonts;
        addedChanged = m_numberOfAddedFonts != numberOfAddedFonts;
        m_numberOfFonts = numberOfFonts;
        m_numberOfAddedFonts = numberOfAddedFonts;
    }
    if (fontsChanged)
        emit numberOfFontsChanged();
    if (addedChanged)
        emit numberOfAddedFontsChanged();
}

void FontAdder::log(int type, const QString &text)
{
    VEZLog *log = VEZLog::instance();
    QString error;
    if (log && !log->addEntry(type, text, &error))
        failRun(tr("The event log could not be written: %1").arg(error));
}

void FontAdder::stopInsertionTimer()
{
    if (!m_insertionTimer)
        return;
    m_insertionTimer->disconnect(this);
    m_insertionTimer->stop();
    m_insertionTimer.reset();
}

void FontAdder::failRun(const QString &cause)
{
    qDebug().noquote() << QStringLiteral("E_0_FontAdder: %1").arg(cause);
    const bool first = m_failure.isEmpty();
    if (first)
        m_failure = cause;
    const int flags = state();
    // A run that stops or ends turns into a paused one: what it has not
    // stored waits in the queue file. The pause is the failure's, tried
    // again by itself; a run the user paused stays the user's.
    const bool running = (flags & AddingFonts) && !(flags & (Paused | Pausing | Destroying));
    if (running) {
        stopInsertionTimer();
        m_endEntry = 0;
        {
            QWriteLocker locker(&m_lock);
            m_failureText = cause;
        }
        setFlags(Pausing | FailurePause, Stopping);
    }
    // A log that cannot be written fails here again, and goes no further.
    // A failure that lasts is told once, not at each of its tries.
    if (first && cause != m_toldFailure) {
        m_toldFailure = cause;
        log(VEZLog::Message, cause);
    }
    if (running) {
        log(VEZLog::ScanPaused, failurePauseText());
        proceed();
    }
}

QString FontAdder::failurePauseText() const
{
    return tr("Paused by a failure; tried again by itself");
}

void FontAdder::armRetry()
{
    int delay = 0;
    {
        QWriteLocker locker(&m_lock);
        delay = m_retryDelayMs;
        m_retryDelayMs = int(qMin<qint64>(qint64(delay) * 2, m_longestRetryMs));
    }
    qDebug().noquote() << QStringLiteral("W_1_FontAdder: the scan paused by a failure is tried again in %1 s: %2")
                              .arg(QString::number(delay / 1000.0), failureText());
    m_retryTimer->start(delay);
}

void FontAdder::resetRetries()
{
    m_retryTimer->stop();
    {
        QWriteLocker locker(&m_lock);
        m_retryDelayMs = m_firstRetryMs;
    }
    m_retries = 0;
    m_toldFailure.clear();
}

void FontAdder::retryAfterFailure()
{
    const int flags = state();
    if (!(flags & Paused) || !(flags & FailurePause) || (flags & Destroying))
        return;
    ++m_retries;
    qDebug().noquote() << QStringLiteral("W_1_FontAdder: trying the scan paused by a failure again (try %1): %2")
                              .arg(m_retries)
                              .arg(failureText());
    beginRun();
    proceed();
}

bool FontAdder::recoverFromFailure()
{
    if (m_failure.isEmpty())
        return true;
    m_failure.clear();
    return saveQueue() && removeHalfStoredFonts(halfStoredFonts(pendingFaces()));
}

// ---- searches

void FontAdder::addFontsFromPathsPriv(QStringList pathList)
{
    startSearch(pathList);
}

void FontAdder::addInstalledFontsPriv(QStringList pathList)
{
    // Looked up in a set: a burst of thousands of files comes in many calls.
    QSet<QString> known(m_installedFonts.cbegin(), m_installedFonts.cend());
    bool added = false;
    for (const QString &path : qAsConst(pathList)) {
        if (!path.isEmpty() && !known.contains(path)) {
            known.insert(path);
            m_installedFonts.append(path);
            added = true;
        }
    }
    if (added) {
        // Remembered before the search starts: a crash from here on finds
        // them at the next start.
        saveInstalledFonts();
    }
    searchInstalledFonts();
}

void FontAdder::searchInstalledFonts()
{
    if (m_installedFonts.isEmpty())
        return;
    // Those a search, a wait or their faces hold already are left to them.
    const QSet<QString> held = searchedInstalledFonts();
    QStringList search;
    QSet<QString> folders;
    for (const QString &path : qAsConst(m_installedFonts)) {
        if (held.contains(path) || m_settlingFiles.contains(path) || m_installedSearched.contains(path))
            continue;
        // Fonts are files: a folder in the record is not walked. One on a
        // share is told apart by the search's child, which every look there
        // is left to.
        if (!orvane::systemfm::FontFileStates::isLeftToChildren(path) && QFileInfo(path).isDir()) {
            qDebug().noquote() << QStringLiteral("W_1_FontAdder: %1 is a folder, not an installed font file; it is left out")
                                      .arg(QDir::toNativeSeparators(path));
            folders.insert(path);
            continue;
        }
        search.append(path);
    }
    if (!folders.isEmpty()) {
        m_installedFonts.erase(std::remove_if(m_installedFonts.begin(), m_installedFonts.end(),
                                              [&folders](const QString &path) { return folders.contains(path); }),
                               m_installedFonts.end());
        saveInstalledFonts();
    }
    startSearch(search, true);
}

QSet<QString> FontAdder::searchedInstalledFonts() const
{
    QSet<QString> held;
    for (const QStringList &paths : qAsConst(m_installedSearches)) {
        for (const QString &path : paths)
            held.insert(path);
    }
    return held;
}

void FontAdder::saveInstalledFonts()
{
    QString error;
    if (!ScannerFiles::saveInstalledFonts(m_queueFolder, m_installedFonts, &error))
        qDebug().noquote() << QStringLiteral("E_0_FontAdder: the installed fonts to search could not be written to %1: %2")
                                  .arg(QDir::toNativeSeparators(ScannerFiles::installedFontsFilePath(m_queueFolder)), error);
}

void FontAdder::forgetDoneInstalledFonts()
{
    if (m_installedSearched.isEmpty())
        return;
    QSet<QString> held = searchedInstalledFonts();
    for (auto it = m_settlingFiles.cbegin(); it != m_settlingFiles.cend(); ++it)
        held.insert(it.key());
    for (const FontFileFaceIndex &face : pendingFaces())
        held.insert(face.first);
    QSet<QString> done;
    for (const QString &path : qAsConst(m_installedSearched)) {
        // Faces carry the file's clean absolute path.
        if (!held.contains(path) && !held.contains(QDir::cleanPath(QFileInfo(path).absoluteFilePath())))
            done.insert(path);
    }
    if (done.isEmpty())
        return;
    m_installedSearched.subtract(done);
    m_installedFonts.erase(std::remove_if(m_installedFonts.begin(), m_installedFonts.end(),
                                          [&done](const QString &path) { return done.contains(path); }),
                           m_installedFonts.end());
    saveInstalledFonts();
}

void FontAdder::dropGoneFace(const FontFileFaceIndex &face)
{
    FindFontFilesCommand::tellGone(face.first);
    {
        QWriteLocker locker(&m_lock);
        ++m_numberOfAddedFonts;
    }
    emit numberOfAddedFontsChanged();
    markQueueChanged(); // the face leaves the queue file
    // A stored face whose file went keeps its record.
    settleReanalysis({face}, false);
    forgetDoneInstalledFonts();
}

void FontAdder::startSearch(const QStringList &pathList, bool rootsAreFiles)
{
    if (pathList.isEmpty())
        return;
    const QString id = createUuidString();
    const FindFontFilesCommandPtr search(new FindFontFilesCommand(pathList, 0, rootsAreFiles));
    bool first = false;
    {
        // Under the lock that cancelForShutdown() takes: no search starts
        // after it has canceled the others.
        QWriteLocker locker(&m_lock);
        if (m_flags & Destroying)
            return;
        first = m_searches.isEmpty();
        m_searches.insert(id, search);
    }
    QStringList installed;
    if (!m_installedFonts.isEmpty()) {
        const QSet<QString> known(m_installedFonts.cbegin(), m_installedFonts.cend());
        for (const QString &path : pathList) {
            if (known.contains(path))
                installed.append(path);
        }
    }
    if (!installed.isEmpty())
        m_installedSearches.insert(id, installed);
    if (first) {
        emit fontFileSearchStarted();
        setFlags(SearchingForFontFiles, 0);
    }

    // The state travels with the signal: a search may have finished by the
    // time its earlier report arrives.
    connect(search.data(), &AbstractAsynchronousCommand::stateChanged, this,
            [this, id](AbstractAsynchronousCommand::State state) {
                onFindFontFilesCommandStateChanged(id, state);
            });
    // What a canceled search still reports on its way out is dropped.
    connect(search.data(), &FindFontFilesCommand::fontFilesFound, this,
            [this, id](QList<QPair<QString, int> > faces) {
                if (m_searches.contains(id))
                    onFontFilesFound(faces);
            });
    connect(search.data(), &FindFontFilesCommand::failedFontFileFound, this,
            [this, id](QString fileName, int error) {
                if (m_searches.contains(id))
                    onFailedFontFileFound(fileName, error);
            });
    search->start();
}

void FontAdder::reanalyseFontsPriv(QList<int> fontIds)
{
    if (!m_fontRepository || (state() & Destroying))
        return;
    const FontFileFaceIndexList pending = pendingFaces();
    QSet<FontFileFaceIndex> known(pending.cbegin(), pending.cend());
    QHash<FontFileFaceIndex, int> added;
    FontFileFaceIndexList queued;
    for (int id : qAsConst(fontIds)) {
        const StaticFontPtr font = m_fontRepository->font(id);
        if (!font)
            continue;
        const FontFileFaceIndex entry(font->fileName(), font->faceIndex());
        if (known.contains(entry))
            continue;
        known.insert(entry);
        queued.append(entry);
        added.insert(entry, id);
    }
    bool none = false;
    {
        QWriteLocker locker(&m_lock);
        m_queue.append(queued);
        m_numberOfFonts += queued.size();
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            m_reanalysis.insert(it.key(), it.value());
        none = m_reanalysis.isEmpty();
    }
    if (none) {
        emit reanalysisFinished(true);
        return;
    }
    if (queued.isEmpty())
        return;
    emit numberOfFontsChanged();
    markQueueChanged();
    proceed();
}

void FontAdder::settleReanalysis(const FontFileFaceIndexList &faces, bool dropped)
{
    bool finished = false;
    bool complete = true;
    {
        QWriteLocker locker(&m_lock);
        bool settled = false;
        for (const FontFileFaceIndex &face : faces)
            settled = m_reanalysis.remove(face) > 0 || settled;
        if (!settled)
            return;
        m_reanalysisDropped = m_reanalysisDropped || dropped;
        finished = m_reanalysis.isEmpty();
        complete = !m_reanalysisDropped;
        if (finished)
            m_reanalysisDropped = false;
    }
    if (finished)
        emit reanalysisFinished(complete);
}

void FontAdder::onFontFilesFound(QList<QPair<QString, int> > fontFileFaceIndexList)
{
    appendNewFaces(fontFileFaceIndexList);
}

void FontAdder::onFailedFontFileFound(QString fileName, int error)
{
    const FindFontFilesCommand::Error reason = error >= FindFontFilesCommand::BrokenNameTable
            && error <= FindFontFilesCommand::LastRefusal
        ? FindFontFilesCommand::Error(error)
        : FindFontFilesCommand::NoRefusal;
    // A file still being written is looked at again once left alone.
    if (FindFontFilesCommand::mayBeUnfinished(reason) && orvane::systemfm::FontFileStates::msUntilSettled(fileName, settleTime()) > 0) {
        settleFile(fileName);
        return;
    }
    const QString canonical = orvane::systemfm::FontFileStates::isLeftToChildren(fileName)
        ? QString()
        : QFileInfo(fileName).canonicalFilePath();
    {
        QWriteLocker locker(&m_lock);
        const QString key = canonical.isEmpty() ? fileName : canonical;
        if (m_refusedInSearch.contains(key))
            return;
        m_refusedInSearch.insert(key);
        m_failedFontFiles.insert(fileName, reason);
    }
    log(VEZLog::FontError, QDir::toNativeSeparators(fileName));
    emit failedFontFilesChanged();
}

// A canceled search whose body has not returned yet (held by a mount that
// does not answer) is kept until it has, not waited for in this thread.
void FontAdder::leaveWhileUnderWay(const FindFontFilesCommandPtr &search)
{
    m_leftSearches.erase(std::remove_if(m_leftSearches.begin(), m_leftSearches.end(),
                                        [](const FindFontFilesCommandPtr &left) { return !left->isBodyUnderWay(); }),
                         m_leftSearches.end());
    if (search->isBodyUnderWay())
        m_leftSearches.append(search);
}

void FontAdder::onFindFontFilesCommandStateChanged(const QString &jobId,
                                                   AbstractAsynchronousCommand::State searchState)
{
    FindFontFilesCommandPtr search;
    bool none = false;
    {
        QWriteLocker locker(&m_lock);
        search = m_searches.value(jobId);
        if (!search)
            return;
        if (searchState != AbstractAsynchronousCommand::Finished
            && searchState != AbstractAsynchronousCommand::Failed
            && searchState != AbstractAsynchronousCommand::Canceled)
            return;
        m_searches.remove(jobId);
        none = m_searches.isEmpty();
        if (none)
            m_refusedInSearch.clear();
    }
    search->disconnect(this);
    leaveWhileUnderWay(search);
    const QStringList installed = m_installedSearches.take(jobId);
    if (none || !installed.isEmpty()) {
        // What the searches found survives a crash from here on.
        if (m_queueChanged)
            saveQueue();
    }
    // Installed files searched to the end stay recorded until their faces
    // are stored or refused; those of a canceled search are searched again
    // next time.
    if (searchState == AbstractAsynchronousCommand::Finished && !installed.isEmpty()) {
        const QSet<QString> recorded(m_installedFonts.cbegin(), m_installedFonts.cend());
        for (const QString &path : installed) {
            if (recorded.contains(path))
                m_installedSearched.insert(path);
        }
    }
    forgetDoneInstalledFonts();
    if (none) {
        emit fontFileSearchFinished();
        // An idle scanner's run of the faces found begins in the change that
        // ends the search (beginRun): a window that reads the state later
        // would take an idle one in between for the run's end.
        if (!(state() & AddingFonts))
            proceed();
        setFlags(0, SearchingForFontFiles);
    }
    proceed();
}

void FontAdder::settleFile(const QString &path)
{
    {
        QWriteLocker locker(&m_lock);
        m_settlingFiles.insert(path, QDateTime::currentMSecsSinceEpoch()
                                         + orvane::systemfm::FontFileStates::msUntilSettled(path, m_settleMs));
    }
    armSettleTimer();
}

void FontAdder::settleFace(const FontFileFaceIndex &face)
{
    {
        QWriteLocker locker(&m_lock);
        m_settlingFaces.insert(face, QDateTime::currentMSecsSinceEpoch()
                                         + qMax<qint64>(1, orvane::systemfm::FontFileStates::msUntilSettled(face.first, m_settleMs)));
    }
    armSettleTimer();
}

void FontAdder::armSettleTimer()
{
    qint64 next = -1;
    {
        QReadLocker locker(&m_lock);
        for (qint64 at : qAsConst(m_settlingFiles))
            next = next < 0 ? at : qMin(next, at);
        for (qint64 at : qAsConst(m_settlingFaces))
            next = next < 0 ? at : qMin(next, at);
    }
    if (next < 0 || (state() & Destroying)) {
        m_settleTimer->stop();
        return;
    }
    // A little past the moment, so that the file is found left alone.
    m_settleTimer->start(int(qBound<qint64>(10, next - QDateTime::currentMSecsSinceEpoch() + 10, 60000)));
}

// Files and faces whose time has come are searched or queued again; those
// changed meanwhile wait on.
void FontAdder::settle()
{
    if (state() & Destroying)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList files;
    FontFileFaceIndexList faces;
    {
        QWriteLocker locker(&m_lock);
        // What has been left alone long enough leaves the wait; a file
        // changed since it began waits on from its change.
        const auto take = [this, now](auto &waiting, auto pathOf, auto &ready) {
            for (auto it = waiting.begin(); it != waiting.end();) {
                const qint64 left = it.value() <= now
                    ? orvane::systemfm::FontFileStates::msUntilSettled(pathOf(it.key()), m_settleMs)
                    : 1;
                if (left > 0) {
                    if (it.value() <= now)
                        it.value() = now + left;
                    ++it;
                    continue;
                }
                ready.append(it.key());
                it = waiting.erase(it);
            }
        };
        take(m_settlingFiles, [](const QString &path) { return path; }, files);
        take(m_settlingFaces, [](const FontFileFaceIndex &face) { return face.first; }, faces);
        // Back at the head of the queue, in the order they were found.
        std::sort(faces.begin(), faces.end());
        m_queue = faces + m_queue;
    }
    armSettleTimer();
    if (!faces.isEmpty())
        markQueueChanged();
    startSearch(files);
    proceed();
}

// ---- runs

void FontAdder::startAddingPriv()
{
    // The user resumes a paused run, also one whose last face was analysed
    // before the pause (it goes on to its end); otherwise the state decides.
    const int flags = state();
    if ((flags & Paused) && !(flags & Destroying)) {
        // Also during the wait for a failure's next try: at once.
        resetRetries();
        setFlags(0, FailurePause);
        beginRun();
    }
    proceed();
}

void FontAdder::beginRun()
{
    int flags = 0;
    int interval = 0;
    {
        QReadLocker locker(&m_lock);
        flags = m_flags;
        interval = m_insertionInterval;
    }
    if (!recoverFromFailure()) {
        // Still failing: the faces wait, paused, for the next try, which
        // comes by itself. Each try is told, also one that could not go on.
        {
            QWriteLocker locker(&m_lock);
            m_failureText = m_failure;
        }
        setFlags(AddingFonts | Paused | FailurePause, endedSearchFlag());
        log(VEZLog::ScanPaused, failurePauseText());
        if (!(flags & Paused))
            emit fontAddingPaused();
        return;
    }

    if (m_fontRepository) {
        m_fontRepository->deferNotifications();
        m_deferring = true;
    }

    QSharedPointer<QTimer> timer(new QTimer, &QObject::deleteLater);
    timer->setInterval(interval);
    connect(timer.data(), &QTimer::timeout, this, &FontAdder::insertProcessedFonts);
    if (m_insertionTimer)
        m_insertionTimer->stop();
    m_insertionTimer = timer;
    timer->start();

    if (flags & Paused) {
        log(VEZLog::ScanResumed,
            (flags & FailurePause) ? tr("Tried again by itself after a failure (try %1)").arg(m_retries) : QString());
        emit fontAddingResumed();
    } else {
        log(VEZLog::ScanStarted);
        emit fontAddingStarted();
    }
    setFlags(AddingFonts, FailurePause | Paused | endedSearchFlag());
    // Installed fonts a stop left unstored are this run's too.
    searchInstalledFonts();
}

void FontAdder::proceed()
{
    // An event raised while deciding (by a receiver of a signal sent from
    // here, or in a nested event loop) is decided once this look is over,
    // from the state then.
    if (m_proceeding) {
        m_proceedAgain = true;
        return;
    }
    m_proceeding = true;
    do {
        m_proceedAgain = false;
        m_proceedAgain = decide() || m_proceedAgain;
    } while (m_proceedAgain);
    m_proceeding = false;
}

bool FontAdder::decide()
{
    int flags = 0;
    bool queued = false;
    bool working = false;
    bool analysed = false;
    {
        QReadLocker locker(&m_lock);
        flags = m_flags;
        queued = !m_queue.isEmpty();
        working = !m_jobs.isEmpty();
        analysed = !m_processed.isEmpty();
    }
    if (flags & Destroying)
        return false;
    if (!(flags & AddingFonts)) {
        // Faces queued while no run went (found while the last one drained,
        // given to be analysed again, a file left alone at last) begin the
        // next run. A stop emptied the queue.
        if (!queued)
            return false;
        beginRun();
        return true;
    }
    if (flags & Paused) {
        // A user's pause lasts until the user resumes; a failure's is tried
        // again by itself.
        if ((flags & FailurePause) && !m_retryTimer->isActive())
            armRetry();
        return false;
    }
    if (flags & (Pausing | Stopping)) {
        // What the queue holds now came after a stop emptied it, for the
        // next run; what the jobs analysed is stored before the run pauses
        // or ends. After a failed write it waits for the next run.
        if (working || m_insertionJob)
            return false;
        if (analysed && m_failure.isEmpty()) {
            insertProcessedFonts();
            return !m_insertionJob;
        }
        finishRun();
        return true;
    }
    startJobs();
    {
        QReadLocker locker(&m_lock);
        // A search still going, or a file still being written, brings its
        // faces to this run.
        if (!m_queue.isEmpty() || !m_jobs.isEmpty() || !m_searches.isEmpty() || !m_settlingFiles.isEmpty()
            || !m_settlingFaces.isEmpty())
            return false;
    }
    // Nothing is left to feed the run: its normal end.
    stopRun(false);
    return true;
}

void FontAdder::startJobs()
{
    for (;;) {
        FontFileFaceIndex entry;
        int threads = 1;
        {
            QWriteLocker locker(&m_lock);
            if (m_queue.isEmpty() || m_jobs.size() >= m_maxParallelJobs)
                return;
            entry = m_queue.takeFirst();
            if (FindFontFilesCommand::isGone(entry.first)) {
                locker.unlock();
                dropGoneFace(entry);
                continue;
            }
            // A file written a moment ago may not be whole yet: it is
            // analysed once it has been left alone.
            if (orvane::systemfm::FontFileStates::msUntilSettled(entry.first, m_settleMs) > 0) {
                locker.unlock();
                settleFace(entry);
                continue;
            }
            // The processor threads are shared among the analyses that run
            // at once: all of them for a lone face, one each in a full run.
            // While a search goes on, more faces may come.
            const int atOnce = (m_flags & SearchingForFontFiles)
                ? m_maxParallelJobs
                : qMin(m_maxParallelJobs, int(m_jobs.size() + 1 + m_queue.size()));
            threads = qMax(1, QThread::idealThreadCount() / qMax(1, atOnce));
        }

        const QString id = createUuidString();
        // Released later: a job's last reference may go inside its own signal.
        const FontProcessingJobPtr job(new FontProcessingJob(m_programPath, entry.first, entry.second,
                                                             processingTimeout(), processingRetries()),
                                       &QObject::deleteLater);
        job->setAnalysisThreads(threads);
        {
            QWriteLocker locker(&m_lock);
            m_jobs.insert(id, job);
        }
        m_jobStamps.insert(id, orvane::systemfm::FontFileStates::stampOf(entry.first));
        // The faces of a file on a share after this one are analysed from
        // the same copy.
        if (!m_shareCopies.contains(entry.first) && ShareFontCopy::isCopied(entry.first))
            m_shareCopies.insert(entry.first, ShareFontCopy::of(entry.first));
        connect(job.data(), &AbstractAsynchronousCommand::stateChanged, this,
                [this, id](AbstractAsynchronousCommand::State state) { onFontProcessingJobStateChanged(id, state); });
        job->start();
    }
}

void FontAdder::onFontProcessingJobStateChanged(const QString &jobId,
                                                AbstractAsynchronousCommand::State jobState)
{
    FontProcessingJobPtr job;
    bool finished = false;
    {
        QReadLocker locker(&m_lock);
        job = m_jobs.value(jobId);
    }
    if (!job || (jobState != AbstractAsynchronousCommand::Finished && jobState != AbstractAsynchronousCommand::Failed
                 && jobState != AbstractAsynchronousCommand::Canceled))
        return;
    // A file that changed while it was analysed may have been read half
    // written: whatever came of it, it is analysed again once left alone (or
    // told as gone, when it was removed).
    const orvane::systemfm::FileStamp stamp = m_jobStamps.take(jobId);
    if (jobState != AbstractAsynchronousCommand::Canceled && !stamp.isNull()
        && stamp != orvane::systemfm::FontFileStates::stampOf(job->fontPath())) {
        {
            QWriteLocker locker(&m_lock);
            m_jobs.remove(jobId);
        }
        ShareFontCopy::forget(job->fontPath());
        m_shareCopies.remove(job->fontPath());
        job->disconnect(this);
        settleFace(qMakePair(job->fontPath(), job->faceIndex()));
        proceed();
        return;
    }
    // What the file held as analysed, by its stamp then: the check of the
    // library's files reads it again only once its stamp is another, and
    // needs no clock to tell.
    if (jobState == AbstractAsynchronousCommand::Finished && !stamp.isNull()
        && orvane::systemfm::SystemFontManager::hasInstance()) {
        const QHash<QString, QString> info = job->fontInfo();
        const QString hash = info.value(QStringLiteral("filehash"));
        const QString file = info.value(QStringLiteral("file_name"), job->fontPath());
        if (!hash.isEmpty())
            orvane::systemfm::SystemFontManager::instance()->fileStates()->setAnalysed({{file, {stamp, hash}}});
    }
    {
        QWriteLocker locker(&m_lock);
        if (jobState == AbstractAsynchronousCommand::Finished) {
            finished = true;
            m_processed.append(job);
        } else if (jobState == AbstractAsynchronousCommand::Failed
                   || jobState == AbstractAsynchronousCommand::Canceled) {
            m_failedFontFiles.insert(job->fontPath(), FindFontFilesCommand::ProcessingFailed);
        } else {
            return;
        }
        m_jobs.remove(jobId);
        ++m_numberOfAddedFonts;
    }
    job->disconnect(this);
    dropUnusedShareCopies();
    emit numberOfAddedFontsChanged();
    // Logged before the next job starts, so that the end of a run follows
    // its last face in the log.
    const QString path = QDir::toNativeSeparators(job->fontPath());
    if (finished) {
        log(VEZLog::FontProcessed, path);
    } else {
        emit failedFontFilesChanged();
        log(VEZLog::FontError, path);
        // The error names the file; why, and what comes next, follows it.
        const bool unread = job->failureCode() == FontProcessingJob::NotCopied;
        if (unread)
            m_unreadOnShares.insert(job->fontPath());
        log(VEZLog::Message,
            (unread ? tr("The font %1 (face %2) was not taken: %3. It is read again when its share answers again or"
                         " the file changes.")
                    : tr("The font %1 (face %2) was not taken: %3. It is read again when the file changes."))
                .arg(path)
                .arg(job->faceIndex())
                .arg(job->failureText()));
        markQueueChanged(); // the face leaves the queue file
        // A stored face that cannot be analysed again keeps its record.
        settleReanalysis({qMakePair(job->fontPath(), job->faceIndex())}, false);
        forgetDoneInstalledFonts();
    }
    proceed();
}

void FontAdder::insertProcessedFonts()
{
    FontAndFeatureInsertionJob::Batch batch;
    QList<int> storedIds;
    {
        QReadLocker locker(&m_lock);
        if (m_insertionJob || m_processed.isEmpty() || !m_failure.isEmpty())
            return;
        for (const FontProcessingJobPtr &job : m_processed) {
            batch.append(qMakePair(job->fontInfo(), job->characterFeatures()));
            storedIds.append(m_reanalysis.value(qMakePair(job->fontPath(), job->faceIndex()), 0));
        }
    }
    // No row of a face is written before the face is in the queue file.
    if (m_queueChanged && !saveQueue())
        return;
    emit insertingDataStarted();

    const InsertionJobPtr job(
        new FontAndFeatureInsertionJob(batch, m_userDatabase, m_fontRepository, m_featureRepository, storedIds));
    connect(job.data(), &AbstractAsynchronousCommand::stateChanged, this, &FontAdder::onInsertionJobStateChanged,
            Qt::QueuedConnection);
    {
        QWriteLocker locker(&m_lock);
        m_insertionJob = job;
        m_inserting = m_processed;
        m_processed.clear();
    }
    job->start();
}

void FontAdder::onInsertionJobStateChanged(AbstractAsynchronousCommand::State state)
{
    if (!m_insertionJob || sender() != m_insertionJob.data())
        return;
    if (state != AbstractAsynchronousCommand::Finished && state != AbstractAsynchronousCommand::Failed
        && state != AbstractAsynchronousCommand::Canceled)
        return;
    if (state == AbstractAsynchronousCommand::Finished && m_similarityWrapper)
        m_similarityWrapper->invalidateFeatures();

    InsertionJobPtr done;
    QList<FontProcessingJobPtr> refused;
    FontFileFaceIndexList batchFaces;
    {
        QWriteLocker locker(&m_lock);
        done.swap(m_insertionJob);
        if (state == AbstractAsynchronousCommand::Finished) {
            for (const FontProcessingJobPtr &job : qAsConst(m_inserting))
                batchFaces.append(qMakePair(job->fontPath(), job->faceIndex()));
            for (int position : done->refusedItems()) {
                const FontProcessingJobPtr job = m_inserting.value(position);
                if (job) {
                    refused.append(job);
                    m_failedFontFiles.insert(job->fontPath(), FindFontFilesCommand::ProcessingFailed);
                }
            }
        } else {
            // Not stored: the faces wait, analysed, in the queue file.
            m_processed = m_inserting + m_processed;
        }
        m_inserting.clear();
    }
    done->disconnect(this);
    emit insertingDataFinished();
    if (!refused.isEmpty())
        emit failedFontFilesChanged();
    for (const FontProcessingJobPtr &job : qAsConst(refused))
        log(VEZLog::FontError, QDir::toNativeSeparators(job->fontPath()));
    if (state == AbstractAsynchronousCommand::Finished) {
        markQueueChanged(); // the stored faces leave the queue file
        // Stored again after a failure: a later one is told anew, and tried
        // again after the first delay.
        if (!(this->state() & FailurePause))
            resetRetries();
    } else if (state == AbstractAsynchronousCommand::Failed)
        failRun(storeFailureText(done->errorText()));
    settleReanalysis(batchFaces, false);
    forgetDoneInstalledFonts();
    done.reset();
    proceed();
}

void FontAdder::pauseAddingPriv()
{
    // A pause asked for while a stop or another pause drains changes
    // nothing: the stop wins.
    const int flags = state();
    if ((flags & FailurePause) && !(flags & (Stopping | Destroying))) {
        // The user's pause takes over a failure's: no more tries, it stays
        // until the user resumes.
        resetRetries();
        setFlags(0, FailurePause);
        log(VEZLog::ScanPaused);
        proceed();
        return;
    }
    if (!(flags & AddingFonts) || (flags & (Paused | Pausing | Stopping | Destroying)))
        return;
    stopInsertionTimer();
    log(VEZLog::ScanPaused);
    setFlags(AddingFonts | Pausing, 0);
    proceed();
}

void FontAdder::stopAddingPriv()
{
    stopRun(true);
    proceed();
}

void FontAdder::retryUnreadOn(const QString &point)
{
    QStringList paths;
    for (auto it = m_unreadOnShares.begin(); it != m_unreadOnShares.end();) {
        if (*it == point || it->startsWith(point + QLatin1Char('/'))) {
            paths.append(*it);
            it = m_unreadOnShares.erase(it);
        } else {
            ++it;
        }
    }
    if (paths.isEmpty())
        return;
    qDebug().noquote() << "M_1_The share" << point << "answers again: its" << paths.size()
                       << "font file(s) that could not be read there are read again";
    addInstalledFonts(paths);
}

void FontAdder::dropUnusedShareCopies()
{
    if (m_shareCopies.isEmpty())
        return;
    QSet<QString> used;
    {
        QReadLocker locker(&m_lock);
        for (const FontFileFaceIndex &face : qAsConst(m_queue))
            used.insert(face.first);
        for (const FontProcessingJobPtr &job : qAsConst(m_jobs))
            used.insert(job->fontPath());
    }
    for (auto it = m_shareCopies.begin(); it != m_shareCopies.end();) {
        if (used.contains(it.key()))
            ++it;
        else
            it = m_shareCopies.erase(it);
    }
}

void FontAdder::stopRun(bool byUser)
{
    int flags = 0;
    bool jobsRunning = false;
    bool unstored = false;
    FontFileFaceIndexList dropped;
    QStringList droppedSettlingFiles;
    {
        QWriteLocker locker(&m_lock);
        flags = m_flags;
        if (!(flags & AddingFonts) || (flags & Stopping))
            return;
        dropped = m_queue;
        m_queue.clear();
        for (auto it = m_settlingFaces.cbegin(); it != m_settlingFaces.cend(); ++it)
            dropped.append(it.key());
        m_settlingFaces.clear();
        droppedSettlingFiles = m_settlingFiles.keys();
        m_settlingFiles.clear();
        jobsRunning = !m_jobs.isEmpty();
        // What a failed write left analysed goes with the queue when a
        // paused run is stopped.
        if (flags & Paused) {
            unstored = !m_processed.isEmpty();
            for (const FontProcessingJobPtr &job : qAsConst(m_processed))
                dropped.append(qMakePair(job->fontPath(), job->faceIndex()));
            m_processed.clear();
        }
    }
    settleReanalysis(dropped, true);
    // Installed files whose faces the stop dropped stay recorded, for the
    // next run or start to search them again.
    if (!m_installedSearched.isEmpty()) {
        QSet<QString> droppedFiles;
        for (const FontFileFaceIndex &face : qAsConst(dropped))
            droppedFiles.insert(face.first);
        for (const QString &path : qAsConst(droppedSettlingFiles))
            droppedFiles.insert(path);
        for (auto it = m_installedSearched.begin(); it != m_installedSearched.end();) {
            if (droppedFiles.contains(*it) || droppedFiles.contains(QDir::cleanPath(QFileInfo(*it).absoluteFilePath())))
                it = m_installedSearched.erase(it);
            else
                ++it;
        }
    }
    stopInsertionTimer();
    dropUnusedShareCopies();
    // An abort is told at once. The end of a run is told once the last
    // batch, fonts and vectors, is stored (finishRun): a client that acts on
    // it finds the whole library. A paused run has stored all it analysed.
    m_endEntry = 0;
    if (jobsRunning || (flags & Paused)) {
        log(jobsRunning || unstored ? VEZLog::ScanAborted : VEZLog::ScanFinished);
        setCounters(0, 0);
    } else {
        m_endEntry = VEZLog::ScanFinished;
    }

    if (flags & Paused) {
        {
            QWriteLocker locker(&m_lock);
            m_flags &= SearchingForFontFiles | Destroying;
        }
        emit stateChanged();
        saveQueue();
    } else {
        setFlags(AddingFonts | Stopping, Paused | Pausing | FailurePause);
        markQueueChanged();
    }
    m_retryTimer->stop();
    // The searches that may still bring faces were waited for before a run
    // ends by itself; one begun since brings them to the next run.
    if (byUser)
        abortSearchForFontFiles();
    armSettleTimer();
}

void FontAdder::finishRun()
{
    if (m_deferring && m_fontRepository)
        m_fontRepository->flushDeferredNotifications();
    m_deferring = false;

    const int flags = state();
    if (flags & Pausing) {
        setFlags(Paused, Pausing);
        emit fontAddingPaused();
    }
    if (flags & Stopping) {
        resetRetries();
        if (!setFlags(0, AddingFonts | Stopping | Pausing | Paused | FailurePause))
            emit stateChanged();
        int queued = 0;
        {
            QReadLocker locker(&m_lock);
            queued = m_queue.size();
        }
        setCounters(queued, 0);
        if (m_endEntry != 0)
            log(m_endEntry);
        m_endEntry = 0;
        emit fontAddingStopped();
    }
    saveQueue();
}

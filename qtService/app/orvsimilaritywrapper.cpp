/*
 * Answers similarity requests by running two outside programs: one extracts the features of the
 * library's fonts into a folder, the other searches that folder. Requests wait in m_queue and are
 * served one at a time: serveHead() locks the folder and starts extraction or search,
 * onProcessFinished() goes on from there, and report() removes the request, unlocks the folder,
 * emits the answer and serves the next. m_stage is 0 between programs, 1 during extraction and 2
 * during a search. m_lock guards the members shared between threads, while the lock file keeps
 * other drivers out of the folder.
 */
#include "orvsimilaritywrapper.h"

#include "adderdatabase.h"
#include "featureinvalidatorinterface.h"
#include "orvfilewriter.h"
#include "orvfontrepository.h"
#include "orvpaths.h"
#include "orvspawnedprocess.h"
#include "scramblers.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QReadLocker>
#include <QStorageInfo>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>
#include <QWriteLocker>

#include <cerrno>
#include <cstring>

namespace {

// How often a request waiting for the folder (held by another driver) asks
// again.
const int folderRetryMs = 20;

// Time since the last request was queued, for the debug messages.
QElapsedTimer &requestClock()
{
    // Shared by the drivers of the process and restarted by each request, so when requests overlap
    // the times count from the newest one.
    static QElapsedTimer clock;
    return clock;
}

qint64 sinceRequest()
{
    return requestClock().isValid() ? requestClock().elapsed() : 0;
}

// The paths of the lock and the mark are made by appending to the folder's name, so a slash left
// at the end would put them inside the folder. "/data/features/" becomes "/data/features"; a lone
// "/" is kept.
QString cleanFolder(const QString &folder)
{
    QString clean = QDir::cleanPath(folder);
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean;
}

} // namespace

// Lets others invalidate the features through the interface, without knowing the driver. The
// driver owns it, so the pointer back lives as long as it is needed. The success that the driver's
// method returns is dropped here.
class OrvSimilarityWrapper::Invalidator : public FeatureInvalidatorInterface
{
public:
    explicit Invalidator(OrvSimilarityWrapper *driver) : m_driver(driver) {}
    void invalidateFeatures() override { m_driver->invalidateFeatures(); }

private:
    OrvSimilarityWrapper *const m_driver;
};

OrvSimilarityWrapper::OrvSimilarityWrapper(const QString &extractFeaturesApp, const QString &findSimilarApp,
                                           const QString &featuresFolder,
                                           QSharedPointer<OrvFontRepository> fontRepository,
                                           const QString &databaseName, int databaseDriver,
                                           const QString &databaseUser, const QString &databasePassword)
    : m_extractFeaturesApp(extractFeaturesApp)
    , m_findSimilarApp(findSimilarApp)
    , m_featuresFolder(cleanFolder(featuresFolder))
    , m_fontRepository(std::move(fontRepository))
    , m_databaseName(databaseName)
    , m_databaseUser(databaseUser)
    , m_databasePassword(databasePassword)
    , m_databaseDriver(databaseDriver)
    , m_invalidator(new Invalidator(this))
{
    // Signals carried through the event queue copy their arguments by meta type, so both types
    // have to be registered before the first such signal. The static runs this once per process.
    static const bool registered = [] {
        qRegisterMetaType<OrvSimilarityWrapper::Request>("OrvSimilarityWrapper::Request");
        qRegisterMetaType<OrvSimilarityWrapper::Result>("OrvSimilarityWrapper::Result");
        return true;
    }();
    Q_UNUSED(registered)

    qDebug().noquote() << "M_0_Feature extractor" << m_extractFeaturesApp
                       << (QFileInfo::exists(m_extractFeaturesApp) ? "exists" : "does not exist");
    qDebug().noquote() << "M_0_Similarity finder" << m_findSimilarApp
                       << (QFileInfo::exists(m_findSimilarApp) ? "exists" : "does not exist");
}

// Copies the settings only: the new driver has its own queue, process and folder lock, and an
// invalidator that points to itself. The font repository is shared by both. QObject cannot be
// copied, so its part is made new, without a parent.
OrvSimilarityWrapper::OrvSimilarityWrapper(const OrvSimilarityWrapper &other)
    : QObject()
    , m_extractFeaturesApp(other.m_extractFeaturesApp)
    , m_findSimilarApp(other.m_findSimilarApp)
    , m_featuresFolder(other.m_featuresFolder)
    , m_fontRepository(other.m_fontRepository)
    , m_databaseName(other.m_databaseName)
    , m_databaseUser(other.m_databaseUser)
    , m_databasePassword(other.m_databasePassword)
    , m_databaseDriver(other.m_databaseDriver)
    , m_invalidator(new Invalidator(this))
{
}

OrvSimilarityWrapper::~OrvSimilarityWrapper()
{
    // The program must not outlive its driver; a killed program ends at once.
    if (m_process) {
        m_process->disconnect(this);
        delete m_process;
        m_process = nullptr;
    }
    // Only after the program is gone, or another driver could take the folder while it is still
    // being written.
    releaseFolderLock();
}

FeatureInvalidatorInterface *OrvSimilarityWrapper::featureInvalidator()
{
    return m_invalidator.get();
}

// ---- settings

QString OrvSimilarityWrapper::featuresFolder() const { return m_featuresFolder; }
QString OrvSimilarityWrapper::extractFeaturesApp() const { return m_extractFeaturesApp; }
QString OrvSimilarityWrapper::findSimilarApp() const { return m_findSimilarApp; }
QString OrvSimilarityWrapper::databaseName() const { return m_databaseName; }
int OrvSimilarityWrapper::databaseDriver() const { return m_databaseDriver; }
QString OrvSimilarityWrapper::databaseUser() const { return m_databaseUser; }
QString OrvSimilarityWrapper::databasePassword() const { return m_databasePassword; }

// Beside the folder, not in it: "/data/features" gives "/data/features.lock". The lock can so be
// taken before the folder exists.
QString OrvSimilarityWrapper::lockFilePath() const
{
    return m_featuresFolder + QStringLiteral(".lock");
}

// Only the existence of this file counts; it is written empty.
QString OrvSimilarityWrapper::invalidationMarkPath() const
{
    return m_featuresFolder + QStringLiteral(".invalid");
}

// Holds the library state the folder was made from. Its name does not end in .bin, so
// removeFeatureFiles() leaves it alone.
QString OrvSimilarityWrapper::stateFilePath() const
{
    return m_featuresFolder + QStringLiteral("/library.state");
}

// ---- requests

int OrvSimilarityWrapper::findSimilar(int id, const QString &text, int limit, const QString &inIds,
                                      const QVariant &indent)
{
    // The search methods differ only in this word, which reaches the finder after -m. The answer
    // comes with similarityDone; the value returned tells whether the request was queued, started
    // or failed at once.
    return enqueueRequest(QStringLiteral("similar"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findHarmonySameFamily(int id, const QString &text, int limit, const QString &inIds,
                                                const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("harsfam"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findHarmonyContrast(int id, const QString &text, int limit, const QString &inIds,
                                              const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("harcont"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findHarmonyBody(int id, const QString &text, int limit, const QString &inIds,
                                          const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("harbody"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findHarmonyHeadline(int id, const QString &text, int limit, const QString &inIds,
                                              const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("harhead"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findSmartChoiceAll(int id, const QString &text, int limit, const QString &inIds,
                                             const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("smartall"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findSmartChoiceBody(int id, const QString &text, int limit, const QString &inIds,
                                              const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("smartbody"), id, text, limit, inIds, indent);
}

int OrvSimilarityWrapper::findSmartChoiceHeadline(int id, const QString &text, int limit, const QString &inIds,
                                                  const QVariant &indent)
{
    return enqueueRequest(QStringLiteral("smarthead"), id, text, limit, inIds, indent);
}

// Brings a folder that was made before up to date, without a search and without a signal at the
// end. Where there is no ids.bin nothing is queued: the next search has to extract anyway.
void OrvSimilarityWrapper::refreshFeatures()
{
    // A request without a method: served like the others, one at a time
    // under the folder's lock.
    if (referenceIdsExist())
        enqueueRequest(QString(), -1, QString(), 0, QString(), QVariant());
}

// The empty mode marks the request of refreshFeatures(). The head is asked, so this holds only
// until report() has removed that request.
bool OrvSimilarityWrapper::isPreparation() const
{
    QReadLocker locker(&m_lock);
    return !m_queue.isEmpty() && m_queue.first().mode.isEmpty();
}

int OrvSimilarityWrapper::enqueueRequest(const QString &mode, int id, const QString &text, int limit,
                                         const QString &inIds, const QVariant &indent)
{
    requestClock().restart();
    Request request;
    request.id = id;
    request.limit = limit;
    request.text = text;
    // "12, 15, 20" becomes "12,15,20"; the finder gets it as one line on standard input.
    request.inIds = QString(inIds).remove(QLatin1Char(' '));
    request.indent = indent;
    request.mode = mode;

    bool idle = false;
    {
        QWriteLocker locker(&m_lock);
        m_queue.append(request);
        // Decided under the same lock as the append: of two threads adding at once, one sees a
        // size of 1 and starts the serving, the other sees 2 and leaves its request to report(),
        // which goes on while the queue has more.
        idle = m_stage == 0 && !m_waitingForFolder && m_queue.size() == 1;
    }
    if (!idle)
        return Queued;
    // Programs and their signals belong to the driver's thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "serveQueued", Qt::QueuedConnection);
        return Queued;
    }
    return serveHead();
}

// Reached from the retry timer and from requests made in other threads. The flag has to fall
// first, or serveHead() would return without trying the lock. With a program running or an empty
// queue the call does nothing.
void OrvSimilarityWrapper::serveQueued()
{
    {
        QWriteLocker locker(&m_lock);
        m_waitingForFolder = false;
    }
    serveHead();
}

// Has to run in the driver's thread. NoError means that a program was started, or that a
// preparation found the folder up to date; the outcome of a search comes later with the signal.
int OrvSimilarityWrapper::serveHead()
{
    {
        QReadLocker locker(&m_lock);
        if (m_stage != 0 || m_waitingForFolder || m_queue.isEmpty())
            return Queued;
    }
    // Without a per-user folder there is no reference folder (and "/ids.bin"
    // is not ours): the error at once.
    if (m_featuresFolder.isEmpty())
        return reportError(ExtractorUnavailable);
    if (!takeFolderLock()) {
        // Another driver has the folder: ask again shortly.
        {
            QWriteLocker locker(&m_lock);
            m_waitingForFolder = true;
        }
        QTimer::singleShot(folderRetryMs, this, &OrvSimilarityWrapper::serveQueued);
        return Queued;
    }
    // The files are looked at first: when they are missing or marked, the library's database need
    // not be opened for the comparison.
    if (featuresExist() && featuresMatchLibrary()) {
        if (!isPreparation())
            return startSimilarity();
        // Nothing to prepare: this removes the request, unlocks the folder and serves what waits
        // behind it.
        report(Result(), NoError);
        return NoError;
    }
    return startFeatureExtraction();
}

// ---- the folder and its lock

bool OrvSimilarityWrapper::takeFolderLock()
{
    if (m_folderLock && m_folderLock->isLocked())
        return true;
    if (m_featuresFolder.isEmpty())
        return true; // no folder to share: extraction reports it
    // Only the parent, where the lock file lies; startFeatureExtraction() makes the folder itself.
    QDir().mkpath(QFileInfo(m_featuresFolder).absolutePath());
    auto lock = std::make_unique<QLockFile>(lockFilePath());
    // Extraction of a large library may take minutes: the lock is stale only
    // when its process is gone.
    lock->setStaleLockTime(0);
    // With 0 the call does not wait, so the thread stays free and serveHead() tries again by
    // timer. The lock moves to m_folderLock only once it is held, so a set pointer means a held
    // lock.
    if (lock->tryLock(0)) {
        m_folderLock = std::move(lock);
        QWriteLocker locker(&m_lock);
        // A copy of the lock's state that other threads can read under m_lock, as
        // invalidateFeatures() does.
        m_holdingFolder = true;
        return true;
    }
    // A lock that cannot be made at all (no writable per-user folder) cannot
    // be shared either; the programs then fail on the folder themselves.
    return lock->error() != QLockFile::LockFailedError;
}

void OrvSimilarityWrapper::releaseFolderLock()
{
    if (!m_folderLock)
        return;
    // Carries out an invalidation that came while the folder was in use. If a file cannot be
    // removed the mark stays, and the folder goes on counting as missing.
    if (QFileInfo::exists(invalidationMarkPath()) && removeFeatureFiles())
        QFile::remove(invalidationMarkPath());
    {
        // A mark written after the test above is not lost: it stays beside the folder, and the
        // next featuresExist() finds it.
        QWriteLocker locker(&m_lock);
        m_holdingFolder = false;
    }
    m_folderLock.reset();
}

// This one file stands for the whole folder; the other .bin files are not looked at.
bool OrvSimilarityWrapper::referenceIdsExist() const
{
    return QFileInfo::exists(m_featuresFolder + QStringLiteral("/ids.bin"));
}

bool OrvSimilarityWrapper::featuresExist() const
{
    const bool exists = referenceIdsExist() && !QFileInfo::exists(invalidationMarkPath());
    qDebug().noquote() << "M_3_Features folder" << m_featuresFolder << (exists ? "is ready" : "is missing");
    return exists;
}

// Empty when the state cannot be learned: no database name, no such SQLite file or no connection.
// The connection's name is built from the driver's address and the thread, because Qt replaces a
// connection when another is added under the same name.
QString OrvSimilarityWrapper::libraryState() const
{
    if (m_databaseName.isEmpty())
        return QString();
    // A connection of its own for one question, only reading.
    const QString name = QStringLiteral("orvsimilarity-%1-%2")
                             .arg(quintptr(this), 0, 16)
                             .arg(quintptr(QThread::currentThreadId()), 0, 16);
    // The value 1 is SQLite and anything else is taken for MySQL; extractorArguments() follows the
    // same rule.
    const bool sqlite = m_databaseDriver == 1;
    QString state;
    {
        // The inner block ends the life of db before removeDatabase(), which Qt requires: a
        // connection must not be removed while an object still refers to it.
        QSqlDatabase db = vez::addAdderConnection(name, sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QMYSQL"),
                                                  m_databaseName, m_databaseUser, m_databasePassword);
        // Put in front of the options already set, so that those are kept.
        if (sqlite)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;") + db.connectOptions());
        // Only an SQLite name is a path and can be tested as a file; a MySQL name goes straight to
        // open().
        if ((!sqlite || QFileInfo(m_databaseName).isFile()) && db.open()) {
            state = vez::featureStateInDB(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

bool OrvSimilarityWrapper::featuresMatchLibrary() const
{
    const QString now = libraryState();
    // An unknown state counts as a match: while the database cannot be reached, the folder at hand
    // is used rather than extracted anew for each request.
    if (now.isEmpty())
        return true;
    QFile file(stateFilePath());
    // A missing record reads as empty and so differs from any known state: a folder whose
    // extraction did not end well is made again.
    const QString made = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    if (made == now)
        return true;
    qDebug().noquote() << "M_2_Features folder was made from the library state" << (made.isEmpty() ? "?" : made)
                       << "- the library is at" << now;
    return false;
}

// Stops at the first file that cannot be removed. The callers then keep the mark, so a
// half-emptied folder is not taken for a whole one. With no such files there is nothing to do,
// which is success.
bool OrvSimilarityWrapper::removeFeatureFiles() const
{
    QDir folder(m_featuresFolder);
    const QStringList files = folder.entryList({QStringLiteral("*.bin")}, QDir::Files | QDir::Hidden);
    for (const QString &file : files) {
        if (!folder.remove(file))
            return false;
    }
    return true;
}

// True when the files are gone or their removal is left to whoever holds the lock; false when the
// mark could not be written, the lock file could not be made or a file stayed.
bool OrvSimilarityWrapper::invalidateFeatures()
{
    if (!QFileInfo(m_featuresFolder).isDir())
        return true;
    // The mark first: from now on the folder counts as missing, whoever
    // holds it.
    QString error;
    if (!OrvFileWriter::save(invalidationMarkPath(), QByteArray(), &error)) {
        qDebug().noquote() << "E_2_Cannot write" << invalidationMarkPath() << error;
        return false;
    }

    {
        QReadLocker locker(&m_lock);
        if (m_holdingFolder)
            return true; // applied when this driver lets the folder go
    }
    QLockFile lock(lockFilePath());
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return lock.error() == QLockFile::LockFailedError; // left to the holder
    // The mark goes last: if a file stays, the mark does too, and the next request extracts again.
    if (!removeFeatureFiles())
        return false;
    QFile::remove(invalidationMarkPath());
    return true;
}

// ---- the programs

QStringList OrvSimilarityWrapper::extractorArguments() const
{
    // The database name and the folder go as hexadecimal text, so spaces and special characters in
    // them cannot upset the command line.
    QStringList arguments{QStringLiteral("--createfolder"),
                          QStringLiteral("-d"), orv::toHexString(m_databaseName),
                          QStringLiteral("-f"), orv::toHexString(m_featuresFolder),
                          QStringLiteral("-r"), m_databaseDriver == 1 ? QStringLiteral("QSQLITE")
                                                                      : QStringLiteral("QMYSQL"),
                          QStringLiteral("-m"), QStringLiteral("zerocharacter")};
    if (!m_databaseUser.isEmpty())
        arguments << QStringLiteral("-u") << m_databaseUser;
    // The password travels on standard input, never on the command line.
    if (!m_databasePassword.isEmpty())
        arguments << QStringLiteral("-p") << QStringLiteral("-");
    return arguments;
}

// The request's indent is not passed on: it goes back to the caller with the request in
// similarityDone. The id list is only announced here; startSimilarity() writes it to standard
// input, under the same test for an empty list, and the two must change together.
QStringList OrvSimilarityWrapper::finderArguments(const Request &request) const
{
    // The doubled backslash hands the program a backslash and an n, not a line break.
    // parseResult() relies on this format: one hit per line, id and deviance parted by a colon.
    QStringList arguments{QStringLiteral("-f"), orv::toHexString(m_featuresFolder),
                          QStringLiteral("-t"), request.text,
                          QStringLiteral("-i"), QString::number(request.id),
                          QStringLiteral("-l"), QString::number(request.limit),
                          QStringLiteral("-o"), QStringLiteral("{id}:{deviance}\\n"),
                          QStringLiteral("-m"), request.mode};
    if (!request.inIds.isEmpty())
        arguments << QStringLiteral("--stdininids");
    return arguments;
}

int OrvSimilarityWrapper::startFeatureExtraction()
{
    if (!QFileInfo::exists(m_extractFeaturesApp))
        return reportError(ExtractorUnavailable);
    // Asked before the extraction, which may take minutes and would be of no use to a search
    // without the finder.
    if (!QFileInfo::exists(m_findSimilarApp))
        return reportError(FinderUnavailable);
    if (m_featuresFolder.isEmpty() || !QDir().mkpath(m_featuresFolder))
        return reportError(ExtractorUnavailable);

    // This run reads the library as it is now, which covers every
    // invalidation made so far. Its state is taken before the run: a change
    // while it runs makes the next request extract again. Until the run has
    // ended well the folder records no state.
    QFile::remove(invalidationMarkPath());
    QFile::remove(stateFilePath());
    // If the state is A here and the library moves on to B during the run, A is what gets
    // recorded. The next request compares A with B and extracts again.
    m_extractionState = libraryState();
    const QStringList arguments = extractorArguments();
    qDebug().noquote() << "M_2_Start extracting features:" << "cmdline" << "="
                       << QStringList(QStringList{m_extractFeaturesApp} + arguments).join(QLatin1Char(' '));
    {
        QWriteLocker locker(&m_lock);
        m_stage = 1;
    }
    // Belongs to the "-p -" of extractorArguments(): both depend on the same test and must change
    // together.
    const QByteArray input = m_databasePassword.isEmpty() ? QByteArray() : m_databasePassword.toUtf8() + '\n';
    startProcess(m_extractFeaturesApp, arguments, input);
    return NoError;
}

int OrvSimilarityWrapper::startSimilarity()
{
    // Also reached after an extraction, whose exit code does not stop the search: this is where a
    // run that made no folder is noticed.
    if (!referenceIdsExist())
        return reportError(NoReferenceFolder);
    if (!QFileInfo::exists(m_findSimilarApp))
        return reportError(FinderUnavailable);

    Request request;
    {
        QReadLocker locker(&m_lock);
        // Copied, not removed: the request stays at the head until report(), so that a request
        // added meanwhile finds the queue occupied and does not start a program of its own.
        request = m_queue.first();
    }
    const QStringList arguments = finderArguments(request);
    qDebug().noquote() << "M_3_Start finding similar fonts:"
                       << QStringList(QStringList{m_findSimilarApp} + arguments).join(QLatin1Char(' '))
                       << sinceRequest() << "ms after the request";
    {
        QWriteLocker locker(&m_lock);
        m_stage = 2;
    }
    startProcess(m_findSimilarApp, arguments,
                 request.inIds.isEmpty() ? QByteArray() : request.inIds.toUtf8() + '\n');
    return NoError;
}

void OrvSimilarityWrapper::startProcess(const QString &program, const QStringList &arguments,
                                        const QByteArray &input)
{
    // Has no parent: releaseProcess() or the destructor deletes it. The connections are queued, so
    // the slots run from the event loop and not inside the program's own signal or start().
    auto *process = new OrvSpawnedProcess;
    connect(process, &OrvSpawnedProcess::finished, this, &OrvSimilarityWrapper::onProcessFinished,
            Qt::QueuedConnection);
    connect(process, &OrvSpawnedProcess::failedToStart, this, &OrvSimilarityWrapper::onProcessError,
            Qt::QueuedConnection);
    {
        QWriteLocker locker(&m_lock);
        // Set before start(), because the slots compare the sender with it.
        m_process = process;
    }
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInput(input);
    // Started without waiting: a program that cannot start is reported by
    // failedToStart, and the thread never blocks.
    process->start();
}

// The pointer is taken out under the lock, but the program is killed after the lock is free: other
// threads need not wait for its end. The lock on the folder is not touched here.
void OrvSimilarityWrapper::releaseProcess()
{
    OrvSpawnedProcess *process = nullptr;
    {
        QWriteLocker locker(&m_lock);
        process = m_process;
        m_process = nullptr;
    }
    if (!process)
        return;
    process->disconnect(this);
    process->killAndWait();
    process->deleteLater();
}

void OrvSimilarityWrapper::onProcessError()
{
    // A late signal of an earlier program must not end the request now being served.
    if (sender() != m_process)
        return;
    int stage = 0;
    {
        QReadLocker locker(&m_lock);
        stage = m_stage;
    }
    // Logged first, because reportError() lets the process go and m_process is null afterwards.
    qDebug().noquote() << "M_2_Similarity program did not start:" << m_process->program()
                       << m_process->errorString();
    if (stage == 1)
        reportError(ExtractorUnavailable);
    else if (stage == 2)
        reportError(FinderUnavailable);
}

void OrvSimilarityWrapper::onProcessFinished(int exitcode, OrvSpawnedProcess::ExitStatus status)
{
    if (sender() && sender() != m_process)
        return; // a program this driver has already let go
    int stage = 0;
    {
        QReadLocker locker(&m_lock);
        stage = m_stage;
    }
    if (stage == 1) {
        qDebug().noquote() << "M_2_Feature extraction ended after" << sinceRequest() << "ms";
        releaseProcess();
        {
            QWriteLocker locker(&m_lock);
            // No program runs now, yet the request is still at the head and the folder still
            // locked. A request added in this gap finds a queue of two and does not start on its
            // own, and no other driver comes between extraction and search.
            m_stage = 0;
        }
        // All of this has to hold before the state is recorded. Otherwise the folder stays without
        // a record, and the next request that can read the library's state extracts again.
        if (status == OrvSpawnedProcess::NormalExit && exitcode == 0 && referenceIdsExist()
            && !m_extractionState.isEmpty()) {
            QString error;
            if (!OrvFileWriter::save(stateFilePath(), m_extractionState.toLatin1(), &error))
                qDebug().noquote() << "E_2_Cannot write" << stateFilePath() << error;
        }
        // The folder was made under this driver's lock: it is whole even if
        // the library changed meanwhile.
        if (isPreparation())
            report(Result(), NoError);
        else
            startSimilarity();
        return;
    }
    if (stage != 2)
        return;

    QByteArray output;
    {
        QReadLocker locker(&m_lock);
        // Read before releaseProcess(), which gives the process up.
        output = m_process->readAllStandardOutput();
    }
    const Result result = parseResult(QString::fromUtf8(decodeScrambledBase64(output)));
    qDebug().noquote() << "M_3_Similarity search ended after" << sinceRequest() << "ms with" << result.size()
                       << "results";
    releaseProcess();
    // The exit code is not looked at: the search counts as answered when at least one line could
    // be read, and an empty result is told as FinderUnavailable.
    report(result, result.isEmpty() ? FinderUnavailable : NoError);
}

QString OrvSimilarityWrapper::errorText(int error, int *systemError) const
{
    // The pointer may be null. Where one is given it is set in any case: to 0, or to ENOSPC when
    // the disk is found full.
    if (systemError)
        *systemError = 0;
    QString text;
    switch (error) {
    case NoReferenceFolder:
        text = QStringLiteral("The feature folder %1 could not be made").arg(QDir::toNativeSeparators(m_featuresFolder));
        break;
    case ExtractorUnavailable:
        text = QStringLiteral("The feature extraction program %1 could not make the folder %2")
                   .arg(QDir::toNativeSeparators(m_extractFeaturesApp), QDir::toNativeSeparators(m_featuresFolder));
        break;
    case FinderUnavailable:
        text = QStringLiteral("The similarity search program %1 gave no answer")
                   .arg(QDir::toNativeSeparators(m_findSimilarApp));
        break;
    default:
        return QString();
    }
    // Less than this is no room for the folder of even a small library.
    const qint64 roomForFolder = qint64(1) << 20;
    // The folder may not exist yet, so the nearest existing one above it is asked: if only
    // "/home/fonts" is there, "/home/fonts/cache/features" leads to it in two steps.
    QString folder = m_featuresFolder;
    while (!folder.isEmpty() && !QFileInfo::exists(folder) && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    const QStorageInfo storage(folder);
    // The finder only reads the folder, so lack of room does not explain its failure. A negative
    // count means that the room is unknown. The limit is 1048576 bytes: with 500000 free the
    // system's text is added, with 2000000 the plain sentence is returned.
    if (error != FinderUnavailable && storage.isValid() && storage.bytesAvailable() >= 0
        && storage.bytesAvailable() < roomForFolder) {
        if (systemError)
            *systemError = ENOSPC;
        return text + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOSPC));
    }
    return text + QLatin1Char('.');
}

int OrvSimilarityWrapper::reportError(int error)
{
    // The program has to end before report() unlocks the folder, or it could go on writing there
    // beside another driver.
    releaseProcess();
    report(Result(), error);
    return error;
}

// The one place where a request leaves the queue. Each request ends here once, whether it
// succeeded, failed or had nothing to do.
void OrvSimilarityWrapper::report(const Result &result, int error)
{
    Request head;
    bool more = false;
    {
        QWriteLocker locker(&m_lock);
        m_stage = 0;
        if (m_queue.isEmpty())
            return;
        head = m_queue.takeFirst();
        more = !m_queue.isEmpty();
    }
    // Unlocked before the signal, so that slots do not run with the folder held and other drivers
    // get a chance between two requests.
    releaseFolderLock();
    // A slot may delete the driver; the members must not be touched after the signal unless this
    // pointer is still set.
    const QPointer<OrvSimilarityWrapper> self(this);
    if (!head.mode.isEmpty())
        emit similarityDone(head, result, error);
    // If no more requests waited, one added by a slot has found the driver idle and been served
    // already. If a slot's request is running, serveHead() sees the stage and returns. When
    // programs cannot start, these nested calls empty the queue one request after the other.
    if (self && more)
        serveHead();
}

OrvSimilarityWrapper::Result OrvSimilarityWrapper::parseResult(const QString &text)
{
    Result result;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        // "42:0.125" gives id 42 with deviance 0.125. "42" has no second part and "x:1" no number
        // as id, so both are skipped without ending the reading; in "42:0.5:7" the third part is
        // ignored.
        if (parts.size() < 2)
            continue;
        bool idOk = false;
        bool devianceOk = false;
        const int id = parts.at(0).toInt(&idOk, 10);
        const double deviance = parts.at(1).toDouble(&devianceOk);
        if (!idOk || !devianceOk)
            continue;
        result.append(ResultItem{id, float(deviance)});
    }
    return result;
}

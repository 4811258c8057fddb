/*
 * Runs an external analysis program on one face of a font file and turns the record it prints into
 * font properties and character features. start() either begins an attempt at once or waits for a
 * local copy of the file; startAttempt() then spawns the program and arms a timer. A failed start,
 * a bad end or a timeout leads to attemptFailed(), which begins the next attempt or ends the job,
 * while a good record goes through parsePayload(). The getters read under m_lock, and the job
 * releases that lock before it changes state or starts a process.
 */
#include "fontprocessingjob.h"

#include "adderdata.h"
#include "orvpaths.h"
#include "scrambledblock.h"
#include "sharefontcopy.h"

#include <QDebug>
#include <QDir>
#include <QReadLocker>
#include <QTimer>
#include <QWriteLocker>

// Only stores its parameters. A retries value of 0 or less gives a single attempt, because
// attemptFailed() compares it with a count that begins at 0.
FontProcessingJob::FontProcessingJob(const QString &programPath, const QString &fontPath,
                                     int faceIndex, int timeoutSeconds, int retries)
    : AbstractAsynchronousCommand(0)
    , m_programPath(QDir::toNativeSeparators(programPath))
    , m_extraOptions(QStringLiteral("--useReducedCharset"))
    , m_fontPath(fontPath)
    , m_faceIndex(faceIndex)
    , m_timeoutSeconds(timeoutSeconds)
    , m_retries(retries)
{
}

FontProcessingJob::~FontProcessingJob()
{
    // The program must not outlive its job, and no signal of the process or
    // the timer may reach the job once it is gone.
    if (m_timer) {
        m_timer->disconnect(this);
        m_timer->stop();
    }
    // The callback given to whenDone() captures this job, so it has to be withdrawn before the job
    // is gone.
    if (m_copy)
        m_copy->forgetWaiter(this);
    if (m_process) {
        m_process->disconnect(this);
        // Reaped now, not when the event loop gets to the process object;
        // one held in a read from a mount that does not answer is not
        // waited for, and ends when the mount answers.
        m_process->killAndLeave();
    }
}

QString FontProcessingJob::programPath() const
{
    QReadLocker locker(&m_lock);
    return m_programPath;
}

QString FontProcessingJob::fontPath() const
{
    QReadLocker locker(&m_lock);
    return m_fontPath;
}

int FontProcessingJob::faceIndex() const
{
    QReadLocker locker(&m_lock);
    return m_faceIndex;
}

// Empty until parsePayload() has accepted a record. The caller gets its own copy, which later
// changes to the job do not touch.
QHash<QString, QString> FontProcessingJob::fontInfo() const
{
    QReadLocker locker(&m_lock);
    return m_fontInfo;
}

QHash<int, QList<int>> FontProcessingJob::characterFeatures() const
{
    QReadLocker locker(&m_lock);
    return m_features;
}

// Written after each failed attempt, not just the last, and set back to NoFailure only once a
// record is accepted. During a retry it therefore still shows the previous failure.
int FontProcessingJob::failureCode() const
{
    QReadLocker locker(&m_lock);
    return m_failureCode;
}

QString FontProcessingJob::failureText() const
{
    QReadLocker locker(&m_lock);
    switch (m_failureCode) {
    case NoFailure:
        return QString();
    case ProgramCrashed:
        return tr("the analysis program crashed on it");
    case TimedOut:
        return tr("its analysis took longer than %n s", nullptr, m_timeoutSeconds);
    case NonZeroExit:
        return tr("the analysis program could not read it (exit code %1)").arg(m_exitCode);
    case NoRecord:
        return tr("the analysis program gave no record of it");
    case NotStarted:
        return tr("the analysis program could not be started");
    case NotCopied:
        return m_copyError;
    }
    return QString();
}

// The code of the last run whose end was handled while the job was Running; an attempt that could
// not be started leaves the earlier value in place.
int FontProcessingJob::exitCode() const
{
    QReadLocker locker(&m_lock);
    return m_exitCode;
}

// Counts started attempts, including those whose program failed to start, whereas m_tries counts
// only the retries granted.
int FontProcessingJob::attempts() const
{
    QReadLocker locker(&m_lock);
    return m_attempts;
}

void FontProcessingJob::setAnalysisThreads(int threads)
{
    QWriteLocker locker(&m_lock);
    // A negative count becomes 0, which startAttempt() takes as leaving the environment variable
    // unset by the job.
    m_analysisThreads = qMax(0, threads);
}

int FontProcessingJob::analysisThreads() const
{
    QReadLocker locker(&m_lock);
    return m_analysisThreads;
}

QStringList FontProcessingJob::buildCommandLine(const QString &fontPath, int faceIndex) const
{
    QReadLocker locker(&m_lock);
    // Separate arguments, never one command text: no path can split or add
    // an argument. The font path travels as hex text in its real case.
    return {QStringLiteral("-i"), orv::toHexString(fontPath), QStringLiteral("-d"),
            QStringLiteral("stdout"), m_extraOptions, QStringLiteral("-g"),
            QString::number(faceIndex)};
}

void FontProcessingJob::start()
{
    if (state() != Idle)
        return;
    // A file that needs no copy is analysed where it lies, and m_analysedPath stays empty to mark
    // that.
    if (!ShareFontCopy::isCopied(fontPath())) {
        startAttempt();
        setState(Running);
        return;
    }
    const std::shared_ptr<ShareFontCopy> copy = ShareFontCopy::of(fontPath());
    {
        QWriteLocker locker(&m_lock);
        m_copy = copy;
    }
    // Running comes before the callback is registered, because onCopyDone() does nothing in any
    // other state.
    setState(Running);
    copy->whenDone(this, [this] { onCopyDone(); });
}

void FontProcessingJob::onCopyDone()
{
    if (state() != Running)
        return; // canceled meanwhile
    // A failed copy ends the job without going through attemptFailed(), so the retries are not
    // used for it.
    if (m_copy->state() != ShareFontCopy::State::Ready) {
        QString path;
        {
            QWriteLocker locker(&m_lock);
            m_failureCode = NotCopied;
            m_copyError = m_copy->errorString();
            path = m_fontPath;
        }
        qDebug().noquote() << QStringLiteral("E_1_FontProcessingJob cannot copy \"%1\": %2")
                                  .arg(path, m_copy->errorString());
        setState(Failed);
        return;
    }
    {
        QWriteLocker locker(&m_lock);
        m_analysedPath = m_copy->localPath();
    }
    startAttempt();
}

void FontProcessingJob::cancel()
{
    AbstractAsynchronousCommand::cancel();
    // A canceled job ends its program; the end of the program then changes
    // nothing more.
    if (m_timer)
        m_timer->stop();
    // The state is already Canceled here, so the handlers of the process return without a retry
    // when its end is reported.
    if (m_process && m_process->state() != OrvSpawnedProcess::NotRunning)
        m_process->kill();
}

void FontProcessingJob::startAttempt()
{
    // The record is read from standard output alone: standard error, which
    // must not land inside it, and standard input are /dev/null.
    QSharedPointer<OrvSpawnedProcess> process(new OrvSpawnedProcess, &QObject::deleteLater);
    process->setProgram(programPath());
    QString analysed;
    {
        QReadLocker locker(&m_lock);
        // Retries read the same local copy again, as m_analysedPath is kept between attempts.
        analysed = m_analysedPath.isEmpty() ? m_fontPath : m_analysedPath;
    }
    process->setArguments(buildCommandLine(analysed, faceIndex()));
    // With 0 threads no environment is set on the process, and the program chooses for itself.
    if (const int threads = analysisThreads()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(adderdata::analysisThreadsVariable), QString::number(threads));
        process->setProcessEnvironment(environment);
    }
    connect(process.data(), &OrvSpawnedProcess::finished, this, &FontProcessingJob::onProcessFinished);
    // Told after start() returns, like any end of the program.
    connect(process.data(), &OrvSpawnedProcess::failedToStart, this, &FontProcessingJob::onProcessFailedToStart);

    QSharedPointer<OrvSpawnedProcess> previous;
    int timeoutSeconds = 0;
    {
        // The new process and its cleared abort flag are put in place together, so a timeout of
        // the previous attempt cannot be charged to this one.
        QWriteLocker locker(&m_lock);
        previous = m_process;
        m_process = process;
        m_aborted = false;
        ++m_attempts;
        timeoutSeconds = m_timeoutSeconds;
    }
    // A retry can begin inside a signal handler of the previous process. Holding it in a local
    // pointer with deleteLater as its deleter keeps that object from being destroyed while its
    // signal is still being delivered.
    if (previous)
        previous->disconnect(this);

    process->start();

    // Each attempt gets its full time: the old timer is dropped and a fresh one made, so 30
    // seconds with 2 retries allows up to three runs of 30 seconds each.
    if (m_timer) {
        m_timer->disconnect(this);
        m_timer->stop();
        m_timer.reset();
    }
    if (timeoutSeconds > 0) {
        QSharedPointer<QTimer> timer(new QTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        timer->setInterval(timeoutSeconds * 1000);
        connect(timer.data(), &QTimer::timeout, this, &FontProcessingJob::onCompletionTimeout);
        m_timer = timer;
        timer->start();
    }
}

void FontProcessingJob::onCompletionTimeout()
{
    QSharedPointer<OrvSpawnedProcess> process;
    {
        // The flag is set before the kill, so that onProcessFinished() can tell this end from a
        // crash of the program.
        QWriteLocker locker(&m_lock);
        m_aborted = true;
        process = m_process;
    }
    // The program's end then counts the attempt.
    if (process)
        process->kill();
}

void FontProcessingJob::onProcessFailedToStart()
{
    // A signal from a replaced process, or one arriving after a cancel, must not count against the
    // current attempt.
    if (sender() != m_process.data() || state() != Running)
        return;
    if (m_timer)
        m_timer->stop();
    qDebug().noquote() << QStringLiteral("E_1_FontProcessingJob cannot start %1: %2")
                              .arg(m_process->program(), m_process->errorString());
    attemptFailed(NotStarted);
}

void FontProcessingJob::onProcessFinished(int exitCode, OrvSpawnedProcess::ExitStatus status)
{
    if (sender() != m_process.data())
        return;
    if (m_timer)
        m_timer->stop();
    if (state() != Running)
        return; // canceled meanwhile

    const QByteArray output = m_process->readAllStandardOutput();
    QByteArray payload;
    const bool found = extractScrambledBlock(output, payload);
    bool aborted = false;
    {
        QWriteLocker locker(&m_lock);
        m_exitCode = exitCode;
        aborted = m_aborted;
    }

    // Success needs a normal end, exit code 0 and a record, all three. The timeout is tested first
    // because a killed program also ends as a crash. A normal end with code 3 gives NonZeroExit,
    // and code 0 without a record gives NoRecord. A run that completed properly just as its time
    // ran out is still accepted.
    if (status == OrvSpawnedProcess::CrashExit || !found || exitCode != 0) {
        int code = NoRecord;
        if (aborted)
            code = TimedOut;
        else if (status == OrvSpawnedProcess::CrashExit)
            code = ProgramCrashed;
        else if (exitCode != 0)
            code = NonZeroExit;
        attemptFailed(code);
        return;
    }

    // parsePayload() has already stored the failure code, and the job fails directly without using
    // up retries.
    if (!parsePayload(payload)) {
        setState(Failed);
        return;
    }
    {
        QWriteLocker locker(&m_lock);
        m_failureCode = NoFailure;
    }
    setState(Finished);
}

void FontProcessingJob::attemptFailed(int failureCode)
{
    bool retry = false;
    QString path;
    int face = 0;
    {
        QWriteLocker locker(&m_lock);
        m_failureCode = failureCode;
        // With m_retries at 2, the first and second failures raise m_tries to 1 and 2 and start
        // again; the third finds 2 < 2 false and ends the job after three attempts.
        retry = m_tries < m_retries;
        if (retry)
            ++m_tries;
        path = m_fontPath;
        face = m_faceIndex;
    }
    qDebug().noquote() << QStringLiteral("E_1_FontProcessingJob Failed on \"%1:%2\"").arg(path).arg(face);
    if (retry)
        startAttempt();
    else
        setState(Failed);
}

bool FontProcessingJob::parsePayload(const QByteArray &payload)
{
    QHash<QString, QString> info;
    QHash<int, QList<int>> features;
    QString error;
    bool ok = adderdata::parseAdderData(payload, info, features, &error);
    // Character 0 names the row that holds all characters of a font.
    if (ok && features.contains(0)) {
        ok = false;
        error = QStringLiteral("Character code 0 in the analysis record.");
    }

    // Held to the end, so readers never see the properties of a record without its features. The
    // code below uses the fields directly rather than the getters, which would take the same lock
    // again.
    QWriteLocker locker(&m_lock);
    if (!ok) {
        m_failureCode = NoRecord;
        qDebug().noquote() << QStringLiteral("E_1_FontProcessingJob Malformed record for \"%1:%2\": %3")
                                  .arg(m_fontPath)
                                  .arg(m_faceIndex)
                                  .arg(error);
        return false;
    }
    // Analysed from its copy, the font is where it lies.
    if (!m_analysedPath.isEmpty()) {
        // The record names the local copy, so both path entries are replaced by the path the job
        // was given.
        info.insert(QStringLiteral("file_name"), m_fontPath);
        info.insert(QStringLiteral("original_file_name"), m_fontPath);
    }
    m_fontInfo = info;
    m_features = features;
    return true;
}

#pragma once

#include "abstractasynchronouscommand.h"
#include "orvspawnedprocess.h"

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QTimer;
class ShareFontCopy;

// Analyses one face of one font file by running orvfontadder as a child
// process, with a time limit per attempt and a number of further attempts
// after a failed one, and reads its record into the font's properties and
// the feature vectors of its characters. A file on a share is analysed from
// its local copy (ShareFontCopy), and its attempts and their time limit
// begin once the copy is made. The program is spawned, never
// forked from the scanner: see OrvSpawnedProcess.
//
// Lives in the thread that starts it (the scanner's): the process and the
// timer are created there and their signals reach the job directly. The
// program is started without waiting for it, so that thread never blocks.
class FontProcessingJob : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // Why the last attempt failed; the retry follows every code except a
    // malformed record, which another run would only print again.
    enum FailureCode {
        NoFailure = 0,
        ProgramCrashed = 1,
        TimedOut = 2,
        NonZeroExit = 3,
        NoRecord = 4,
        NotStarted = 5,
        // The file on a share could not be copied here: no attempt ran.
        NotCopied = 6
    };

    // timeoutSeconds 0 or less: no limit. retries: further attempts after a
    // failed one.
    FontProcessingJob(const QString &programPath, const QString &fontPath, int faceIndex,
                      int timeoutSeconds, int retries);
    ~FontProcessingJob() override;

    QString programPath() const;
    QString fontPath() const;
    int faceIndex() const;
    QHash<QString, QString> fontInfo() const;
    // Character code to the 61 words of its vector (bit patterns of floats).
    QHash<int, QList<int>> characterFeatures() const;
    int failureCode() const;
    // Why the job failed, in words for the user; empty when it did not.
    QString failureText() const;
    int exitCode() const;
    // Attempts started so far.
    int attempts() const;
    // The threads each run of the program may use; 0 (the default) leaves
    // the choice to the program. Set before start().
    void setAnalysisThreads(int threads);
    int analysisThreads() const;

    // The arguments of one run (the program itself not included).
    QStringList buildCommandLine(const QString &fontPath, int faceIndex) const;

    // The body is the process: nothing runs on the pool.
    void operator()() override {}

public slots:
    void start() override;
    // Also ends a running program; the job then stays Canceled. Called in
    // the job's thread, like start().
    void cancel() override;

private slots:
    void onProcessFinished(int exitCode, OrvSpawnedProcess::ExitStatus status);
    void onProcessFailedToStart();
    void onCompletionTimeout();

private:
    void startAttempt();
    void onCopyDone();
    void attemptFailed(int failureCode);
    bool parsePayload(const QByteArray &payload);

    QString m_programPath;
    QString m_extraOptions;
    QString m_fontPath;
    // The copy of a file on a share, and the file the program reads.
    std::shared_ptr<ShareFontCopy> m_copy;
    QString m_analysedPath;
    QString m_copyError;
    int m_faceIndex;
    int m_timeoutSeconds;
    int m_retries;
    int m_analysisThreads = 0;
    int m_tries = 0;
    int m_attempts = 0;
    int m_exitCode = 0;
    bool m_aborted = false;
    int m_failureCode = NoFailure;
    QSharedPointer<OrvSpawnedProcess> m_process;
    QSharedPointer<QTimer> m_timer;
    QHash<QString, QString> m_fontInfo;
    QHash<int, QList<int>> m_features;
};

using FontProcessingJobPtr = QSharedPointer<FontProcessingJob>;

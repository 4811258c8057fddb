#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// A child program whose standard output is read; its standard input is
// the data given or /dev/null, its standard error /dev/null. It inherits no
// other descriptor, starts with every signal at its default and unblocked,
// and with the soft limit of open descriptors of
// OrvPlatform::childDescriptorLimit(), set in the child.
//
// The one way the programs start children. Not by fork: a fork copies the
// page tables of the whole calling process and every page it writes
// afterwards is copied once more, which costs a large process (the service,
// the scanner) many milliseconds per child. The child shares the caller's
// memory until it runs its program, as with posix_spawn, which cannot set
// a limit. Output is read while it comes, through a non-blocking pipe; the
// end of the child is seen through a pidfd, and only this child is reaped
// (waitpid on its own pid).
//
// Lives in the thread that creates it, which needs an event loop. Deleting
// a running process kills the child and reaps it.
class OrvSpawnedProcess : public QObject
{
    Q_OBJECT

public:
    enum ExitStatus { NormalExit, CrashExit };
    Q_ENUM(ExitStatus)
    enum State { NotRunning, Running };

    explicit OrvSpawnedProcess(QObject *parent = nullptr);
    ~OrvSpawnedProcess() override;

    void setProgram(const QString &program);
    QString program() const;
    void setArguments(const QStringList &arguments);
    QStringList arguments() const;
    // The whole environment of the child; the caller's own when never set.
    void setProcessEnvironment(const QProcessEnvironment &environment);

    // What the child reads on its standard input, whole, before its end;
    // /dev/null when empty.
    void setStandardInput(const QByteArray &input);
    // The child's standard input is a pipe that write() feeds while it
    // runs, until closeWriteChannel(); in place of setStandardInput().
    void setInputChannelOpen(bool open);
    // Queues the data for the child, written as it reads, never waiting;
    // dropped once the child has ended or the channel was closed.
    void write(const QByteArray &data);
    // The child reads the end of its input once what was queued is written.
    void closeWriteChannel();
    // What write() queued that the child's input has not taken yet.
    qint64 bytesToWrite() const { return m_pendingInput.size(); }

    // Starts the child without waiting for it. A program that cannot be
    // started emits failedToStart() once control is back in the event loop,
    // never finished().
    void start();

    // Starts a program that runs on by itself (a browser, a file manager,
    // the service): in a session of its own, its standard descriptors on
    // /dev/null, child of no one in this process, which never waits for it.
    // The same environment, descriptors, signals and limits as start()
    // gives. Returns whether it started; if not, errorString says why.
    static bool startDetached(const QString &program, const QStringList &arguments, qint64 *pid = nullptr,
                              QString *errorString = nullptr);
    // SIGKILL to a running child; finished() follows with CrashExit.
    void kill();
    // Kills a running child and reaps it before it returns (a killed child
    // ends at once); a child the kernel holds (a read from a mount that
    // does not answer) is waited for a few seconds, then left to end when
    // the kernel lets it, reaped then by the one thread that reaps every
    // child left so, which the program's exit does not wait for. No
    // signal follows.
    void killAndWait();
    // The same without the few seconds: for an end that must not wait.
    void killAndLeave();

    State state() const;
    qint64 processId() const;
    // What the child printed and was not taken yet.
    QByteArray readAllStandardOutput();
    // Whether the child's output may still bring more.
    bool isOutputOpen() const { return m_outputFd >= 0; }
    // Waits up to ms for output, reading it; whether some came. For a
    // caller that must have an answer before its event loop runs again.
    bool waitForReadyRead(int ms);
    QString errorString() const;

signals:
    // exitCode: the child's exit code, or the signal that ended it
    // (CrashExit). All its output has been read by then.
    void finished(int exitCode, OrvSpawnedProcess::ExitStatus status);
    void failedToStart();
    // Output came; readAllStandardOutput() takes it.
    void readyReadStandardOutput();
    // What write() queued is all in the child's input now.
    void inputWritten();

private:
    void end(int waitMs);
    void readOutput();
    void onChildEnded();
    void pollChild();
    bool reap(bool block);
    void closeOutput();
    void closeInput();
    void writeInput();
    void closeEnd();
    void fail(const QString &error);

    QString m_program;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    bool m_environmentSet = false;
    QByteArray m_input;
    QString m_errorString;
    QByteArray m_output;
    qint64 m_pid = 0;
    int m_outputFd = -1;
    bool m_inputChannel = false;
    int m_inputFd = -1;
    QByteArray m_pendingInput;
    bool m_closeInputWhenWritten = false;
    QSocketNotifier *m_inputNotifier = nullptr;
    int m_pidFd = -1;
    int m_exitCode = 0;
    ExitStatus m_exitStatus = NormalExit;
    QSocketNotifier *m_outputNotifier = nullptr;
    QSocketNotifier *m_endNotifier = nullptr;
    QTimer *m_pollTimer = nullptr;
};

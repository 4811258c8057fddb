#include "orvspawnedprocess.h"

#include "orvplatform.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Without a pidfd (kernels before 5.3) the end of the child is polled.
const int ChildPollMs = 20;
// A killed child ends at once unless the kernel holds it in a system call;
// the destructor waits that long before it leaves it.
const int KillWaitMs = 5000;

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0)); // close-on-exec by itself
#else
    Q_UNUSED(pid)
    errno = ENOSYS;
    return -1;
#endif
}

// A descriptor above standard input, output and error, so that placing it
// on 1 in the child is a real dup2, which clears close-on-exec.
int aboveStandardDescriptors(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// An argv or envp array over byte arrays that outlive it.
std::vector<char *> pointerArray(QList<QByteArray> &items)
{
    std::vector<char *> pointers;
    pointers.reserve(size_t(items.size()) + 1);
    for (QByteArray &item : items)
        pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

OrvSpawnedProcess::OrvSpawnedProcess(QObject *parent)
    : QObject(parent)
{
    // finished() may cross threads queued.
    static const int registered = qRegisterMetaType<OrvSpawnedProcess::ExitStatus>();
    Q_UNUSED(registered)
}

OrvSpawnedProcess::~OrvSpawnedProcess()
{
    killAndWait();
}

void OrvSpawnedProcess::killAndWait()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        if (m_pidFd >= 0) {
            pollfd end{m_pidFd, POLLIN, 0};
            int ready = 0;
            do {
                ready = ::poll(&end, 1, KillWaitMs);
            } while (ready < 0 && errno == EINTR);
            reap(false);
        } else {
            reap(true);
        }
    }
    closeOutput();
    closeEnd();
}

void OrvSpawnedProcess::setProgram(const QString &program)
{
    m_program = program;
}

QString OrvSpawnedProcess::program() const
{
    return m_program;
}

void OrvSpawnedProcess::setArguments(const QStringList &arguments)
{
    m_arguments = arguments;
}

QStringList OrvSpawnedProcess::arguments() const
{
    return m_arguments;
}

void OrvSpawnedProcess::setProcessEnvironment(const QProcessEnvironment &environment)
{
    m_environment = environment;
    m_environmentSet = true;
}

OrvSpawnedProcess::State OrvSpawnedProcess::state() const
{
    return m_pid > 0 ? Running : NotRunning;
}

qint64 OrvSpawnedProcess::processId() const
{
    return m_pid;
}

QByteArray OrvSpawnedProcess::readAllStandardOutput()
{
    QByteArray output;
    output.swap(m_output);
    return output;
}

QString OrvSpawnedProcess::errorString() const
{
    return m_errorString;
}

void OrvSpawnedProcess::start()
{
    if (m_pid > 0 || m_outputFd >= 0)
        return;
    m_output.clear();
    m_errorString.clear();
    m_exitCode = 0;
    m_exitStatus = NormalExit;

    // Close-on-exec on both ends: no other child inherits them. Only the
    // parent's end is non-blocking; the child writes as to any pipe.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int readFd = aboveStandardDescriptors(fds[0]);
    int writeFd = aboveStandardDescriptors(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        const int error = errno;
        closeDescriptor(readFd);
        closeDescriptor(writeFd);
        fail(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeFd, STDOUT_FILENO);
    // Descriptors some library opened without close-on-exec stay behind.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signal and every signal at its
    // default, whatever the calling thread has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    sigdelset(&mask, SIGKILL);
    sigdelset(&mask, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QByteArray program = QFile::encodeName(m_program);
    QList<QByteArray> argumentBytes{program};
    for (const QString &argument : qAsConst(m_arguments))
        argumentBytes.append(argument.toLocal8Bit());
    std::vector<char *> argv = pointerArray(argumentBytes);
    QList<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (m_environmentSet) {
        const QStringList variables = m_environment.toStringList();
        for (const QString &variable : variables)
            environmentBytes.append(variable.toLocal8Bit());
        envp = pointerArray(environmentBytes);
    }

    pid_t pid = 0;
    int error = ENOENT;
    // A program path without a slash is looked up in PATH.
    if (!program.isEmpty()) {
        OrvPlatform::startChild([&] {
            error = ::posix_spawnp(&pid, program.constData(), &actions, &attributes, argv.data(),
                                   m_environmentSet ? envp.data() : environ);
        });
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        closeDescriptor(writeFd);
        closeDescriptor(readFd);
        fail(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }

    m_pid = pid;
    m_pidFd = openPidFd(pid);
    // Only the child writes from here on: its end closes the pipe.
    closeDescriptor(writeFd);
    m_outputFd = readFd;
    m_outputNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Read, this);
    connect(m_outputNotifier, &QSocketNotifier::activated, this, &OrvSpawnedProcess::readOutput);
    if (m_pidFd >= 0) {
        m_endNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_endNotifier, &QSocketNotifier::activated, this, &OrvSpawnedProcess::onChildEnded);
    } else {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(ChildPollMs);
        connect(m_pollTimer, &QTimer::timeout, this, &OrvSpawnedProcess::onChildEnded);
        m_pollTimer->start();
    }
}

void OrvSpawnedProcess::kill()
{
    // The pid is not reaped yet, so it is still this child's.
    if (m_pid > 0)
        ::kill(pid_t(m_pid), SIGKILL);
}

void OrvSpawnedProcess::readOutput()
{
    if (m_outputFd < 0)
        return;
    char buffer[64 * 1024]; // a whole pipe buffer at a time
    for (;;) {
        const ssize_t got = ::read(m_outputFd, buffer, sizeof buffer);
        if (got > 0) {
            m_output.append(buffer, int(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeOutput(); // end of output, or an error that reading again repeats
        return;
    }
}

void OrvSpawnedProcess::onChildEnded()
{
    if (!reap(false))
        return;
    // Everything the child wrote is in the pipe now; a descendant that kept
    // the pipe open is not waited for.
    readOutput();
    closeOutput();
    closeEnd();
    emit finished(m_exitCode, m_exitStatus);
}

// Reaps this child only: other children of the process belong to others.
bool OrvSpawnedProcess::reap(bool block)
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_t(m_pid), &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0)
        return false;
    if (done < 0) {
        // Reaped by someone else: its end is unknown.
        m_exitStatus = CrashExit;
        m_exitCode = -1;
    } else if (WIFSIGNALED(status)) {
        m_exitStatus = CrashExit;
        m_exitCode = WTERMSIG(status);
    } else {
        m_exitStatus = NormalExit;
        m_exitCode = WEXITSTATUS(status);
    }
    m_pid = 0;
    return true;
}

void OrvSpawnedProcess::closeOutput()
{
    if (m_outputNotifier) {
        // Deleted later: this may run inside the notifier's own signal.
        m_outputNotifier->setEnabled(false);
        m_outputNotifier->deleteLater();
        m_outputNotifier = nullptr;
    }
    closeDescriptor(m_outputFd);
}

void OrvSpawnedProcess::closeEnd()
{
    if (m_endNotifier) {
        m_endNotifier->setEnabled(false);
        m_endNotifier->deleteLater();
        m_endNotifier = nullptr;
    }
    closeDescriptor(m_pidFd);
    if (m_pollTimer) {
        m_pollTimer->stop();
        m_pollTimer->deleteLater();
        m_pollTimer = nullptr;
    }
}

void OrvSpawnedProcess::fail(const QString &error)
{
    m_errorString = error;
    // Told once the caller's start() has returned, as a child's end is.
    QMetaObject::invokeMethod(this, [this] { emit failedToStart(); }, Qt::QueuedConnection);
}

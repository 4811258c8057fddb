#include "orvspawnedprocess.h"

#include "orvplatform.h"

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
// How long a child left to end by itself is waited for first.
const int LeaveWaitMs = 50;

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

// /dev/null above the standard descriptors, close-on-exec; -1 with errno.
int openNullDevice()
{
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd < 0 ? fd : aboveStandardDescriptors(fd);
}

// A descriptor that reads the data from its start, close-on-exec: a file in
// memory, so that no writer has to wait for the child to read; -1 with errno.
int inputDescriptor(const QByteArray &data)
{
    int fd = ::memfd_create("orvane-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    for (qint64 written = 0; written < data.size();) {
        const ssize_t wrote = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            const int error = wrote < 0 ? errno : EIO;
            ::close(fd);
            errno = error;
            return -1;
        }
        written += wrote;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return aboveStandardDescriptors(fd);
}

// Writes to a pipe whose reader may have gone without the SIGPIPE that
// would end the program: the signal is blocked in this thread for the write
// and taken if the write raised it. -1 with errno as write().
ssize_t writeWithoutPipeSignal(int fd, const char *data, size_t size)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE);
    ssize_t wrote = 0;
    do {
        wrote = ::write(fd, data, size);
    } while (wrote < 0 && errno == EINTR);
    const int error = errno;
    if (wrote < 0 && error == EPIPE && !pendingBefore) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return wrote;
}

// Everything a child needs between its start and its program, made by the
// parent beforehand. The child shares the parent's memory until it runs its
// program (the parent's thread waits meanwhile), so it allocates nothing,
// takes no lock and calls only what a signal handler could: sigaction,
// sigprocmask, setsid, dup2, closefrom, setrlimit, clone, execve, _exit.
struct ChildStart
{
    char *const *paths = nullptr; // the program's paths to try, in order
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int standardDescriptors[3] = {-1, -1, -1}; // above 2, for 0, 1 and 2
    bool setDescriptorLimit = false;
    rlimit descriptorLimit{};
    bool detached = false;
    sigset_t emptyMask{};
    char *grandchildStack = nullptr; // its top, for a detached start
    // Written by the child, read once it has run its program or ended.
    int error = 0;
    pid_t grandchild = 0;
};

// A stack of its own for each child that runs in the parent's memory.
const size_t ChildStackSize = 128 * 1024;

// Runs the program, or says why it could not and ends.
[[noreturn]] void execProgram(ChildStart *start)
{
    ::sigprocmask(SIG_SETMASK, &start->emptyMask, nullptr);
    int error = ENOENT;
    bool denied = false;
    for (char *const *path = start->paths; *path; ++path) {
        ::execve(*path, start->argv, start->envp);
        error = errno;
        // As a search of PATH: a folder that does not hold the program, or
        // one that may not be searched, passes to the next.
        if (error == EACCES) {
            denied = true;
            continue;
        }
        if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
            start->error = error;
            ::_exit(127);
        }
    }
    start->error = denied ? EACCES : error;
    ::_exit(127);
}

int runGrandchild(void *data)
{
    execProgram(static_cast<ChildStart *>(data));
}

int runChild(void *data)
{
    auto *start = static_cast<ChildStart *>(data);
    // Every signal blocked by the parent stays so until the program runs:
    // none of the parent's handlers may run here. Ignored ones are taken
    // back to their default too.
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &byDefault, nullptr); // the C library's own refuse, harmlessly
    }
    // The descriptors were made close-on-exec: dup2 clears that on 0-2, and
    // whatever some library opened without it is closed here.
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(start->standardDescriptors[fd], fd) < 0) {
            start->error = errno;
            ::_exit(127);
        }
    }
    ::closefrom(STDERR_FILENO + 1);
    if (start->setDescriptorLimit && ::setrlimit(RLIMIT_NOFILE, &start->descriptorLimit) != 0) {
        start->error = errno;
        ::_exit(127);
    }
    if (!start->detached)
        execProgram(start);

    // A session of its own, and a parent that ends at once: the program is
    // nobody's child in the calling process and runs on after it.
    ::setsid();
    const pid_t grandchild = ::clone(runGrandchild, start->grandchildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, start);
    if (grandchild < 0)
        start->error = errno;
    else if (start->error == 0)
        start->grandchild = grandchild;
    ::_exit(0);
}

// Reaps the children left to end by themselves (killed, and held by the
// kernel in a request to a mount that does not answer): one thread for all
// of them, whatever their number, which waits on their pidfds (or looks at
// them every ChildPollMs without) and on an eventfd that tells it of a new
// one and of its stop. It never waits for a child itself: its stop at the
// program's exit is at once, and a child still held then is reaped by init
// once the mount lets it end. A thread that cannot be started is tried
// again with the next child left; meanwhile each leave reaps the children
// that have ended.
class ChildReaper
{
public:
    static ChildReaper &instance()
    {
        // Never destroyed: an object destroyed after the stop, at the exit,
        // may still leave a child here.
        static ChildReaper *reaper = new ChildReaper;
        // Stopped at the exit, before the objects made earlier go.
        struct Stop {
            ~Stop() { reaper->stop(); }
        };
        static Stop stop;
        Q_UNUSED(stop)
        return *reaper;
    }

    // Takes the pidfd (-1 without one).
    void leave(pid_t pid, int pidFd)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_children.push_back({pid, pidFd});
        reapEnded();
        if (m_stopped || m_children.empty())
            return;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&ChildReaper::run, this);
                ::pthread_setname_np(m_thread.native_handle(), "child reaper");
                if (std::exchange(m_toldFailure, false))
                    qDebug().noquote() << "M_1_The thread that reaps ended children was started again";
            } catch (const std::system_error &error) {
                if (!std::exchange(m_toldFailure, true))
                    qDebug().noquote() << "W_1_The thread that reaps ended children could not be started ("
                            + QString::fromLocal8Bit(error.what())
                            + "); they are reaped as the next child is left, or by the system at the exit";
                return;
            }
        }
        wake();
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            m_stopped = true;
            wake();
        }
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }

private:
    struct Child
    {
        pid_t pid;
        int pidFd;
    };

    ChildReaper()
        : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    // Under the mutex.
    void wake()
    {
        const quint64 one = 1;
        if (m_wake >= 0)
            (void)!::write(m_wake, &one, sizeof one);
    }

    // Under the mutex: reaps those that have ended, without waiting.
    void reapEnded()
    {
        for (auto it = m_children.begin(); it != m_children.end();) {
            pid_t done = 0;
            do {
                done = ::waitpid(it->pid, nullptr, WNOHANG);
            } while (done < 0 && errno == EINTR);
            if (done == 0) {
                ++it;
                continue;
            }
            // Reaped, or by someone else (ECHILD): gone either way.
            if (it->pidFd >= 0)
                ::close(it->pidFd);
            it = m_children.erase(it);
        }
    }

    void run()
    {
        std::vector<pollfd> waits;
        for (;;) {
            bool polled = m_wake < 0;
            waits.clear();
            if (m_wake >= 0)
                waits.push_back({m_wake, POLLIN, 0});
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                if (m_stopped)
                    return;
                for (const Child &child : m_children) {
                    if (child.pidFd >= 0)
                        waits.push_back({child.pidFd, POLLIN, 0});
                    else
                        polled = true;
                }
            }
            while (::poll(waits.data(), nfds_t(waits.size()), polled ? ChildPollMs : -1) < 0 && errno == EINTR) {
            }
            quint64 count = 0;
            if (m_wake >= 0)
                (void)!::read(m_wake, &count, sizeof count);
            std::lock_guard<std::mutex> locker(m_mutex);
            if (m_stopped)
                return;
            reapEnded();
        }
    }

    std::mutex m_mutex;
    std::vector<Child> m_children;
    const int m_wake;
    std::thread m_thread;
    bool m_stopped = false;
    bool m_toldFailure = false;
};

// Starts the child described by start: its limits, descriptors and signals
// are set in the child itself, never by changing this process's, which its
// other threads use meanwhile. The child is a vfork-like clone that shares
// this process's memory until its program runs, as posix_spawn's is: no
// copy of the page tables of a large process. Returns the child's pid, or
// -1 with the errno of why it did not start (the program's exec included).
pid_t spawnChild(ChildStart &start)
{
    const size_t stacks = start.detached ? 2 : 1;
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t guard = page > 0 ? size_t(page) : 4096;
    const size_t mapped = stacks * (guard + ChildStackSize);
    void *memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return -1;
    // Each stack grows down towards a page no one may touch.
    auto *base = static_cast<char *>(memory);
    ::mprotect(base, guard, PROT_NONE);
    char *childStack = base + guard + ChildStackSize;
    if (start.detached) {
        ::mprotect(childStack, guard, PROT_NONE);
        start.grandchildStack = childStack + guard + ChildStackSize;
    }
    sigemptyset(&start.emptyMask);
    start.error = 0;
    start.grandchild = 0;

    // Blocked in the whole of the calling thread, the C library's own
    // signals too, until the child has taken its handlers back to default.
    sigset_t all;
    sigset_t previous;
    std::memset(&all, 0xff, sizeof all); // sigfillset() leaves those out
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, NSIG / 8);
    const pid_t child = ::clone(runChild, childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, NSIG / 8);
    ::munmap(memory, mapped);

    if (child < 0) {
        errno = cloneError;
        return -1;
    }
    // The child has run its program or ended by now. A child that ended is
    // reaped here; so is the detached start's go-between, which has ended.
    if (start.error != 0 || start.detached) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (start.error != 0) {
        errno = start.error;
        return -1;
    }
    return start.detached ? start.grandchild : child;
}

// The paths the program is tried at: itself when it names a folder,
// otherwise each folder of PATH in turn (an empty entry is the current
// folder), as execvp looks.
QList<QByteArray> programPaths(const QByteArray &program)
{
    if (program.contains('/'))
        return {program};
    QByteArray search = qgetenv("PATH");
    if (search.isEmpty())
        search = "/bin:/usr/bin";
    QList<QByteArray> paths;
    for (const QByteArray &folder : search.split(':'))
        paths.append(folder.isEmpty() ? program : folder + '/' + program);
    return paths;
}

// Starts program with the standard descriptors given (each above 2) and the
// environment given (the caller's own when null). Returns the child's pid,
// or -1 with the errno of why it did not start.
pid_t startProgram(const QString &program, const QStringList &arguments, const int standardDescriptors[3],
                   char *const *envp, bool detached)
{
    const QByteArray programBytes = QFile::encodeName(program);
    if (programBytes.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    QList<QByteArray> pathBytes = programPaths(programBytes);
    std::vector<char *> paths = pointerArray(pathBytes);
    QList<QByteArray> argumentBytes{programBytes};
    for (const QString &argument : arguments)
        argumentBytes.append(argument.toLocal8Bit());
    std::vector<char *> argv = pointerArray(argumentBytes);

    ChildStart start;
    start.paths = paths.data();
    start.argv = argv.data();
    start.envp = envp ? envp : environ;
    for (int fd = 0; fd < 3; ++fd)
        start.standardDescriptors[fd] = standardDescriptors[fd];
    start.detached = detached;
    const quint64 childLimit = OrvPlatform::childDescriptorLimit();
    if (childLimit > 0 && ::getrlimit(RLIMIT_NOFILE, &start.descriptorLimit) == 0
        && start.descriptorLimit.rlim_cur > rlim_t(childLimit)) {
        start.descriptorLimit.rlim_cur = rlim_t(childLimit);
        start.setDescriptorLimit = true;
    }
    return spawnChild(start);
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
    end(KillWaitMs);
}

void OrvSpawnedProcess::killAndLeave()
{
    end(LeaveWaitMs);
}

void OrvSpawnedProcess::end(int waitMs)
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        // A killed child ends within moments, unless the kernel holds it (a
        // read from a mount that does not answer).
        if (m_pidFd >= 0) {
            pollfd ended{m_pidFd, POLLIN, 0};
            while (::poll(&ended, 1, waitMs) < 0 && errno == EINTR) {
            }
        } else {
            for (int waited = 0; waited < waitMs && !reap(false); waited += 10)
                ::usleep(10000);
        }
        // One still held is reaped by the one reaper whenever it ends:
        // nothing here waits for it again, nor is it left a zombie.
        if (!reap(false)) {
            const pid_t pid = pid_t(m_pid);
            m_pid = 0;
            m_exitStatus = CrashExit;
            m_exitCode = SIGKILL;
            const int pidFd = std::exchange(m_pidFd, -1);
            closeOutput();
            closeEnd();
            ChildReaper::instance().leave(pid, pidFd);
            return;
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

void OrvSpawnedProcess::setStandardInput(const QByteArray &input)
{
    m_input = input;
}

void OrvSpawnedProcess::setInputChannelOpen(bool open)
{
    m_inputChannel = open;
}

void OrvSpawnedProcess::write(const QByteArray &data)
{
    if (m_inputFd < 0 || m_closeInputWhenWritten)
        return;
    m_pendingInput.append(data);
    writeInput();
}

void OrvSpawnedProcess::closeWriteChannel()
{
    m_closeInputWhenWritten = true;
    if (m_pendingInput.isEmpty())
        closeInput();
}

void OrvSpawnedProcess::writeInput()
{
    const bool pending = !m_pendingInput.isEmpty();
    while (m_inputFd >= 0 && !m_pendingInput.isEmpty()) {
        const ssize_t wrote = writeWithoutPipeSignal(m_inputFd, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (wrote > 0) {
            m_pendingInput.remove(0, int(wrote));
            continue;
        }
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The child reads slowly: the rest goes when the pipe has room.
            m_inputNotifier->setEnabled(true);
            return;
        }
        // The child no longer reads (it ended): nothing more can reach it.
        m_pendingInput.clear();
        closeInput();
        return;
    }
    if (m_inputNotifier)
        m_inputNotifier->setEnabled(false);
    if (m_closeInputWhenWritten)
        closeInput();
    if (pending)
        emit inputWritten();
}

bool OrvSpawnedProcess::waitForReadyRead(int ms)
{
    if (m_outputFd < 0)
        return false;
    const int before = m_output.size();
    pollfd ready{m_outputFd, POLLIN, 0};
    int got = 0;
    do {
        got = ::poll(&ready, 1, qMax(0, ms));
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        readOutput();
    return m_output.size() > before;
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
    int nullFd = readFd >= 0 && writeFd >= 0 ? openNullDevice() : -1;
    int inputFd = nullFd >= 0 && !m_input.isEmpty() ? inputDescriptor(m_input) : nullFd;
    // A pipe the child reads and this end writes while it runs.
    int feedFd = -1;
    if (m_inputChannel && nullFd >= 0) {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) == 0) {
            inputFd = aboveStandardDescriptors(input[0]);
            feedFd = aboveStandardDescriptors(input[1]);
            if (inputFd < 0 || feedFd < 0) {
                closeDescriptor(inputFd);
                closeDescriptor(feedFd);
            }
        } else {
            inputFd = -1;
        }
    }
    if (inputFd < 0) {
        const int error = errno;
        closeDescriptor(readFd);
        closeDescriptor(writeFd);
        closeDescriptor(nullFd);
        fail(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    ::fcntl(readFd, F_SETFL, ::fcntl(readFd, F_GETFL) | O_NONBLOCK);
    if (feedFd >= 0)
        ::fcntl(feedFd, F_SETFL, ::fcntl(feedFd, F_GETFL) | O_NONBLOCK);

    QList<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (m_environmentSet) {
        const QStringList variables = m_environment.toStringList();
        for (const QString &variable : variables)
            environmentBytes.append(variable.toLocal8Bit());
        envp = pointerArray(environmentBytes);
    }
    const int standardDescriptors[3] = {inputFd, writeFd, nullFd};
    const pid_t pid = startProgram(m_program, m_arguments, standardDescriptors,
                                   m_environmentSet ? envp.data() : nullptr, false);
    const int error = errno;
    if (pid > 0)
        m_pidFd = openPidFd(pid);
    // Only the child writes from here on: its end closes the pipe.
    closeDescriptor(writeFd);
    if (inputFd != nullFd)
        closeDescriptor(inputFd);
    closeDescriptor(nullFd);
    if (pid < 0) {
        closeDescriptor(readFd);
        closeDescriptor(feedFd);
        fail(QString::fromLocal8Bit(std::strerror(error)));
        return;
    }

    m_pid = pid;
    m_outputFd = readFd;
    if (feedFd >= 0) {
        m_inputFd = feedFd;
        m_pendingInput.clear();
        m_closeInputWhenWritten = false;
        m_inputNotifier = new QSocketNotifier(m_inputFd, QSocketNotifier::Write, this);
        m_inputNotifier->setEnabled(false);
        connect(m_inputNotifier, &QSocketNotifier::activated, this, &OrvSpawnedProcess::writeInput);
    }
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

bool OrvSpawnedProcess::startDetached(const QString &program, const QStringList &arguments, qint64 *pid,
                                      QString *errorString)
{
    const int nullFd = openNullDevice();
    int error = errno;
    pid_t started = -1;
    if (nullFd >= 0) {
        const int standardDescriptors[3] = {nullFd, nullFd, nullFd};
        started = startProgram(program, arguments, standardDescriptors, nullptr, true);
        error = errno;
        ::close(nullFd);
    }
    if (started < 0) {
        if (errorString)
            *errorString = QString::fromLocal8Bit(std::strerror(error));
        return false;
    }
    if (pid)
        *pid = started;
    return true;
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
    const int before = m_output.size();
    for (;;) {
        const ssize_t got = ::read(m_outputFd, buffer, sizeof buffer);
        if (got > 0) {
            m_output.append(buffer, int(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (!(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            closeOutput(); // end of output, or an error that reading again repeats
        break;
    }
    if (m_output.size() > before)
        emit readyReadStandardOutput();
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

void OrvSpawnedProcess::closeInput()
{
    if (m_inputNotifier) {
        m_inputNotifier->setEnabled(false);
        m_inputNotifier->deleteLater();
        m_inputNotifier = nullptr;
    }
    closeDescriptor(m_inputFd);
    m_pendingInput.clear();
}

void OrvSpawnedProcess::closeEnd()
{
    closeInput();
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

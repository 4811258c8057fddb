#include "orvtest.h"
#include "slowmount.h"
#include "testprocess.h"
#include "testwait.h"

#include "orvplatform.h"
#include "orvspawnedprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Descriptors this test process holds open.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

int highestDescriptor()
{
    int highest = -1;
    const QStringList names = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : names)
        highest = qMax(highest, name.toInt());
    return highest;
}

// A view through FUSE of a folder with the file "held", whose opens stall
// until the mount is set otherwise; freed at the hang bound.
std::unique_ptr<orvtest::SlowMount> stalledOpens(const QString &folder)
{
    std::unique_ptr<orvtest::SlowMount> mount(
        new orvtest::SlowMount(folder + QLatin1String("/source"), folder + QLatin1String("/view")));
    if (!mount->skipReason().isEmpty())
        return mount;
    QFile file(mount->source() + QLatin1String("/held"));
    if (!file.open(QIODevice::WriteOnly) || file.write("bytes") != 5)
        qWarning("cannot write %s", qPrintable(file.fileName()));
    file.close();
    mount->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")}});
    mount->freeAtTheHangBound();
    return mount;
}

// Alive, or ended and not reaped yet (a zombie).
bool processExists(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// A child of this process that has ended and is not reaped.
bool isUnreapedChild(qint64 pid)
{
    const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(pid));
    return fields.size() > 1 && fields.at(0) == "Z" && fields.at(1).toLongLong() == qint64(::getpid());
}

struct Outcome
{
    QByteArray output;
    int exitCode = -1;
    int status = -1;
    int finishedCount = 0;
    qint64 pid = 0;
};

QByteArray readReport(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps what the process tells at its end.
void collect(OrvSpawnedProcess &process, Outcome &outcome)
{
    QObject::connect(&process, &OrvSpawnedProcess::finished, &process,
                     [&outcome, &process](int exitCode, OrvSpawnedProcess::ExitStatus status) {
                         outcome.exitCode = exitCode;
                         outcome.status = status;
                         outcome.output = process.readAllStandardOutput();
                         ++outcome.finishedCount;
                     });
}

// Runs a shell command to its end in the event loop.
Outcome runShell(OrvSpawnedProcess &process, const QString &command, const QByteArray &input = QByteArray())
{
    Outcome outcome;
    collect(process, outcome);
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), command});
    process.setStandardInput(input);
    process.start();
    outcome.pid = process.processId();
    [&outcome] { ORV_TRY_VERIFY(outcome.finishedCount > 0); }();
    return outcome;
}

} // namespace

class TestOrvSpawnedProcess : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");

        const int normal = OrvSpawnedProcess::NormalExit;
        const int crash = OrvSpawnedProcess::CrashExit;
        const QByteArray none;
        QTest::newRow("output") << "printf 'a record\\n'" << none << QByteArray("a record\n") << 0 << normal;
        // Read while it comes: the child never stalls on a full pipe.
        QTest::newRow("output beyond the pipe buffer")
            << "head -c 3000000 /dev/zero | tr '\\0' x" << none << QByteArray(3000000, 'x') << 0 << normal;
        QTest::newRow("output, then exit code") << "printf out; exit 7" << none << QByteArray("out") << 7 << normal;
        QTest::newRow("killed by its own signal") << "printf out; kill -SEGV $$" << none << QByteArray("out")
                                                  << 11 << crash;
        QTest::newRow("standard error apart") << "echo noise >&2; printf out" << none << QByteArray("out") << 0
                                              << normal;
        // Standard input and error are /dev/null; nothing else of the
        // parent (its pipes, its databases) is inherited. Listed without a
        // pipeline, whose pipe the shell would hold meanwhile.
        QTest::newRow("descriptors")
            << "readlink /proc/$$/fd/0 /proc/$$/fd/2; ls /proc/$$/fd" << none
            << QByteArray("/dev/null\n/dev/null\n0\n1\n2\n") << 0 << normal;
        QTest::newRow("input at its end") << "cat; printf done" << none << QByteArray("done") << 0 << normal;
        QTest::newRow("input given") << "cat; printf done" << QByteArray("a password\n")
                                     << QByteArray("a password\ndone") << 0 << normal;
        // Whole, though the child reads it only once it has written more
        // than a pipe holds.
        QTest::newRow("input beyond the pipe buffer")
            << "head -c 3000000 /dev/zero | tr '\\0' x; cat" << QByteArray(1000000, 'y')
            << QByteArray(3000000, 'x') + QByteArray(1000000, 'y') << 0 << normal;
        // Whatever the starting thread blocks or the program ignores
        // (outcomes() sets some).
        QTest::newRow("signals at their defaults")
            << "exec grep -E '^Sig(Blk|Ign)' /proc/self/status" << none
            << QByteArray("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << 0 << normal;
    }

    void outcomes()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(int, status);

        sigset_t blocked;
        sigset_t previousMask;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
        const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);
        const auto restoreSignals = qScopeGuard([&] {
            ::signal(SIGPIPE, previousPipe);
            ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        });

        const int descriptors = openDescriptors();
        {
            OrvSpawnedProcess process;
            const Outcome outcome = runShell(process, command, input);
            QCOMPARE(outcome.finishedCount, 1);
            QCOMPARE(outcome.output.size(), output.size());
            QCOMPARE(outcome.output, output);
            QCOMPARE(outcome.exitCode, exitCode);
            QCOMPARE(outcome.status, status);
            QCOMPARE(process.state(), OrvSpawnedProcess::NotRunning);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openDescriptors(), descriptors);
    }

    void environment()
    {
        OrvSpawnedProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ORV_ANALYSIS_THREADS"), QStringLiteral("3"));
        process.setProcessEnvironment(environment);
        const Outcome outcome = runShell(process, QStringLiteral("printf \"$ORV_ANALYSIS_THREADS ${HOME:-none}\""));
        QCOMPARE(outcome.output, QByteArray("3 none"));
    }

    void notStartable_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/orvfontadder");
        QTest::newRow("not executable") << QStringLiteral("/etc/hostname");
        QTest::newRow("a folder") << QStringLiteral("/tmp");
        QTest::newRow("empty") << QString();
        QTest::newRow("not on PATH") << QStringLiteral("orv-no-such-program");
    }

    // Told once, after start() has returned; no end follows.
    void notStartable()
    {
        QFETCH(QString, program);
        const int descriptors = openDescriptors();
        OrvSpawnedProcess process;
        QSignalSpy failed(&process, &OrvSpawnedProcess::failedToStart);
        QSignalSpy finished(&process, &OrvSpawnedProcess::finished);
        process.setProgram(program);
        process.start();
        QCOMPARE(failed.count(), 0);
        QCOMPARE(process.state(), OrvSpawnedProcess::NotRunning);
        QVERIFY(orvtest::waitForSignal(failed));
        QVERIFY(!process.errorString().isEmpty());
        QTest::qWait(50);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(openDescriptors(), descriptors);
    }

    // A time limit's kill ends the child as killed by SIGKILL.
    void kill()
    {
        OrvSpawnedProcess process;
        QSignalSpy finished(&process, &OrvSpawnedProcess::finished);
        process.setProgram(QStringLiteral("/bin/sleep"));
        process.setArguments({QStringLiteral("30")});
        process.start();
        QCOMPARE(process.state(), OrvSpawnedProcess::Running);
        const qint64 pid = process.processId();
        QVERIFY(processExists(pid));
        process.kill();
        QVERIFY(orvtest::waitForSignal(finished));
        QCOMPARE(finished.constFirst().at(0).toInt(), 9);
        QCOMPARE(finished.constFirst().at(1).value<OrvSpawnedProcess::ExitStatus>(), OrvSpawnedProcess::CrashExit);
        QVERIFY(!processExists(pid));
    }

    void destroyedWhileRunning_data()
    {
        QTest::addColumn<bool>("explicitly");
        QTest::newRow("deleted") << false;
        QTest::newRow("killAndWait") << true;
    }

    // The child is killed and reaped at once: no zombie, no descriptor left.
    void destroyedWhileRunning()
    {
        QFETCH(bool, explicitly);
        const int descriptors = openDescriptors();
        qint64 pid = 0;
        {
            OrvSpawnedProcess process;
            QSignalSpy finished(&process, &OrvSpawnedProcess::finished);
            process.setProgram(QStringLiteral("/bin/sleep"));
            process.setArguments({QStringLiteral("30")});
            process.start();
            pid = process.processId();
            QVERIFY(pid > 0);
            QVERIFY(processExists(pid));
            if (explicitly) {
                process.killAndWait();
                QVERIFY(!processExists(pid));
                QCOMPARE(process.state(), OrvSpawnedProcess::NotRunning);
                QTest::qWait(50);
                QCOMPARE(finished.count(), 0);
            }
        }
        QVERIFY(!processExists(pid));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openDescriptors(), descriptors);
    }

    void heldByAMount_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted") << QStringLiteral("delete");
        QTest::newRow("killAndWait, then deleted") << QStringLiteral("killAndWait");
        QTest::newRow("killAndLeave, then deleted") << QStringLiteral("killAndLeave");
    }

    // A child held in an open of a file on a mount that does not answer (a
    // request the file system has taken) cannot die until it answers: its end is waited for a bounded time at most, and
    // once the mount answers it is reaped, no zombie left. (A wait without
    // a bound holds the test until the watchdog frees the mount.)
    void heldByAMount()
    {
        QFETCH(QString, how);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::unique_ptr<orvtest::SlowMount> held = stalledOpens(folder.path());
        orvtest::SlowMount &mount = *held;
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        qint64 pid = 0;
        {
            OrvSpawnedProcess process;
            process.setProgram(QStringLiteral("/bin/cat"));
            process.setArguments({mount.path() + QLatin1String("/held")});
            process.start();
            pid = process.processId();
            QVERIFY(pid > 0);
            QVERIFY(orvtest::waitFor([&mount] { return mount.entered(QStringLiteral("open")); }));
            if (how != QLatin1String("delete")) {
                if (how == QLatin1String("killAndWait"))
                    process.killAndWait();
                else
                    process.killAndLeave();
                QCOMPARE(process.state(), OrvSpawnedProcess::NotRunning);
            }
        }
        QVERIFY2(!mount.watchdogFreed(), "the end of the child waited for the mount");
        QVERIFY(processExists(pid));
        mount.set(QJsonObject());
        QVERIFY(orvtest::waitFor([pid] { return !processExists(pid); }));
    }

    // Children a mount holds past their end cost one thread that reaps
    // them all, not one each, and each is reaped once the mount answers.
    void childrenLeftToAMountShareOneReaper()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::unique_ptr<orvtest::SlowMount> held = stalledOpens(folder.path());
        orvtest::SlowMount &mount = *held;
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const int count = 6;
        std::vector<std::unique_ptr<OrvSpawnedProcess>> processes;
        QList<qint64> pids;
        for (int i = 0; i < count; ++i) {
            processes.emplace_back(new OrvSpawnedProcess);
            processes.back()->setProgram(QStringLiteral("/bin/cat"));
            processes.back()->setArguments({mount.path() + QLatin1String("/held")});
            processes.back()->start();
            pids.append(processes.back()->processId());
            QVERIFY(pids.last() > 0);
        }
        ORV_TRY_COMPARE(mount.enteredBy(QStringLiteral("open")).size(), count);
        const int threads = orvtest::threadCount();
        for (auto &process : processes)
            process->killAndLeave();
        processes.clear();
        QVERIFY2(!mount.watchdogFreed(), "the end of a child waited for the mount");
        QVERIFY2(orvtest::threadCount() <= threads + 1, qPrintable(QStringLiteral("%1 threads for %2 children left, %3 before")
                                                              .arg(orvtest::threadCount())
                                                              .arg(count)
                                                              .arg(threads)));
        mount.set(QJsonObject());
        for (qint64 pid : qAsConst(pids))
            ORV_TRY_VERIFY(!processExists(pid));
    }

    // A process that leaves a child a mount holds ends at once, reaped,
    // while the mount still holds the child: also where no thread can be
    // started to reap it (the user's limit of processes reached), which
    // is told, never the end of the program.
    void processEndsBesideAChildLeftToAMount_data()
    {
        QTest::addColumn<bool>("limit");
        QTest::newRow("a thread reaps it") << false;
        QTest::newRow("no thread can be started") << true;
    }

    void processEndsBesideAChildLeftToAMount()
    {
        QFETCH(bool, limit);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The probe runs as another user than root.
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                         | QFile::ReadOther | QFile::ExeOther));
        const std::unique_ptr<orvtest::SlowMount> held = stalledOpens(folder.path());
        orvtest::SlowMount &mount = *held;
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + QLatin1String("/orv_leaveprobe"),
                    {limit ? QStringLiteral("limit") : QStringLiteral("reaper"), mount.path() + QLatin1String("/held")});
        const QByteArray started = orvtest::waitForLine(probe);
        QVERIFY2(started.startsWith("started "), started.constData());
        const qint64 child = started.mid(8).toLongLong();
        QVERIFY(child > 0);
        ORV_TRY_VERIFY(mount.entered(QStringLiteral("open")));
        probe.write("go\n");
        QVERIFY(orvtest::waitForEnd(probe));
        QVERIFY2(!mount.watchdogFreed(), "the probe's end waited for the mount");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(probe.readAllStandardOutput(), QByteArray("left\n"));
        if (limit)
            QVERIFY(probe.readAllStandardError().contains("could not be started"));
        QVERIFY(processExists(child));
        // Nobody's child now: it ends once the mount answers.
        mount.set(QJsonObject());
        ORV_TRY_VERIFY(!processExists(child)
                       || orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(child)).value(0) == "Z");
    }

    // Where no pidfd can be had (an old kernel, a sandbox, no descriptor
    // left), the end of the child is still seen, by polling.
    void endWithoutPidFd()
    {
        rlimit previous{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        OrvSpawnedProcess process;
        Outcome outcome;
        collect(process, outcome);
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"), QStringLiteral("sleep 0.2; printf late; exit 6")});
        // Room for the pipe's two ends and /dev/null only: every other
        // descriptor below a tight limit is taken.
        rlimit tight = previous;
        tight.rlim_cur = rlim_t(highestDescriptor() + 40);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> fillers;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            fillers.push_back(fd);
        QVERIFY(fillers.size() >= 3);
        for (int i = 0; i < 3; ++i) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        process.start();
        // The pipe's write end and /dev/null, closed once the child has
        // them, are the free descriptors left: the pidfd found none.
        std::vector<int> freed;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            freed.push_back(fd);
        for (int fd : freed)
            ::close(fd);
        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &previous), 0);
        QCOMPARE(freed.size(), size_t(2));
        QCOMPARE(process.state(), OrvSpawnedProcess::Running);
        ORV_TRY_COMPARE(outcome.finishedCount, 1);
        QCOMPARE(outcome.exitCode, 6);
        QCOMPARE(outcome.output, QByteArray("late"));
        QVERIFY(!processExists(process.processId()));
    }

    // A detached program is nobody's child here and has a session of its
    // own; it gets the descriptors, signals and environment a spawned one
    // gets, and a program that cannot start is told at once.
    void startDetached()
    {
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report"));
        const int descriptors = openDescriptors();
        qint64 pid = 0;
        QString error;
        // Found through PATH. It writes its report to its standard output
        // once it has looked at that, so that it holds no descriptor more.
        QVERIFY(OrvSpawnedProcess::startDetached(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("sleep 0.3; out=$(readlink /proc/$$/fd/1); exec > '%1.part'; echo \"$out\"; "
                            "readlink /proc/$$/fd/0 /proc/$$/fd/2; ls /proc/$$/fd; cut -d' ' -f4,6 /proc/$$/stat; "
                            "grep -E '^Sig(Blk|Ign)' /proc/self/status; printf \"$$\"; mv '%1.part' '%1'")
                 .arg(report)},
            &pid, &error));
        QVERIFY(pid > 0);
        QVERIFY(error.isEmpty());
        // Its go-between has been reaped: no child of this thread is left.
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(::getpid()));
        if (children.open(QIODevice::ReadOnly))
            QCOMPARE(children.readAll().trimmed(), QByteArray());
        children.close();
        QCOMPARE(openDescriptors(), descriptors);

        ORV_TRY_VERIFY(QFile::exists(report));
        const QList<QByteArray> lines = readReport(report).split('\n');
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines.mid(0, 6), QList<QByteArray>({"/dev/null", "/dev/null", "/dev/null", "0", "1", "2"}));
        const QList<QByteArray> parentAndSession = lines.at(6).split(' ');
        QCOMPARE(parentAndSession.size(), 2);
        QVERIFY(parentAndSession.at(0).toLongLong() != ::getpid());
        QVERIFY(parentAndSession.at(1).toLongLong() != ::getsid(0));
        QCOMPARE(lines.mid(7, 2), QList<QByteArray>({"SigBlk:\t0000000000000000", "SigIgn:\t0000000000000000"}));
        QCOMPARE(lines.at(9).toLongLong(), pid);

        QVERIFY(!OrvSpawnedProcess::startDetached(QStringLiteral("/nonexistent/xdg-open"), {}, &pid, &error));
        QCOMPARE(error, QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(openDescriptors(), descriptors);
    }

    // Only its own child is reaped: a QProcess running beside it sees its
    // own end and exit code.
    void besideQProcess_data()
    {
        QTest::addColumn<QString>("others");
        QTest::addColumn<QString>("ours");
        QTest::newRow("ours ends first") << "sleep 0.3; exit 5" << "printf mine; exit 4";
        QTest::newRow("the other ends first") << "exit 5" << "sleep 0.3; printf mine; exit 4";
    }

    // Whichever child ends first, each is told its own end and none is left
    // unreaped: the spawned process reaps its own child alone, and the
    // other's end reaches its QProcess.
    void besideQProcess()
    {
        QFETCH(QString, others);
        QFETCH(QString, ours);
        QProcess other;
        other.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), others});
        QVERIFY(other.waitForStarted(orvtest::HangMs));
        const qint64 otherPid = other.processId();
        OrvSpawnedProcess process;
        const Outcome outcome = runShell(process, ours);
        QCOMPARE(outcome.exitCode, 4);
        QCOMPARE(outcome.output, QByteArray("mine"));
        QVERIFY(!isUnreapedChild(outcome.pid));
        // The other may have ended while ours was waited for.
        QVERIFY(orvtest::waitForEnd(other));
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 5);
        QVERIFY(!isUnreapedChild(otherPid));
    }

    // A program that raised its limit of open descriptors starts its
    // children with the soft limit it started with (programs that use
    // select() break above 1,024), and keeps its own limit meanwhile: while
    // it holds more descriptors than that, another thread that opens one
    // during a child's start never meets EMFILE.
    void childStartsWithOriginalDescriptorLimit_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::newRow("spawned") << false;
        QTest::newRow("detached") << true;
    }

    void childStartsWithOriginalDescriptorLimit()
    {
        QFETCH(bool, detached);
        rlimit previous{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        const auto restore = qScopeGuard([&previous] { ::setrlimit(RLIMIT_NOFILE, &previous); });
        // The first raise of the process sets what its children get: every
        // test of this process starts from the same limit.
        const rlim_t original = 512;
        if (previous.rlim_max < 4 * original)
            QSKIP("the hard limit leaves nothing to raise");
        rlimit started = previous;
        started.rlim_cur = original;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &started), 0);
        QVERIFY(OrvPlatform::raiseDescriptorLimit());
        rlimit raised{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &raised), 0);
        QCOMPARE(raised.rlim_cur, previous.rlim_max);

        // Every descriptor below the original limit and some above it are
        // taken: the next one opened lies beyond it.
        std::vector<int> held;
        const auto closeHeld = qScopeGuard([&held] {
            for (int fd : held)
                ::close(fd);
        });
        while (highestDescriptor() < int(original) + 64) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            held.push_back(fd);
        }

        std::atomic<bool> stop{false};
        std::atomic<int> opened{0};
        std::atomic<int> refused{0};
        std::thread opener([&] {
            while (!stop.load()) {
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    ++opened;
                } else if (errno == EMFILE) {
                    ++refused;
                }
            }
        });
        const auto stopOpener = qScopeGuard([&] {
            stop = true;
            opener.join();
        });

        const QByteArray expected = QByteArray::number(qulonglong(original)) + '\n'
                                    + QByteArray::number(qulonglong(previous.rlim_max)) + '\n';
        const QString command = QStringLiteral("ulimit -Sn; ulimit -Hn");
        QTemporaryDir reports;
        for (int start = 0; start < 30; ++start) {
            if (detached) {
                // Its output goes nowhere: it writes a file when done.
                const QString report = reports.filePath(QString::number(start));
                const QString script = QStringLiteral("{ %1; } > '%2.part' && mv '%2.part' '%2'").arg(command, report);
                QVERIFY(OrvSpawnedProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
                ORV_TRY_VERIFY(QFile::exists(report));
                QCOMPARE(readReport(report), expected);
            } else {
                OrvSpawnedProcess process;
                QCOMPARE(runShell(process, command).output, expected);
            }
        }
        stop = true;
        QVERIFY(opened.load() > 0);
        QCOMPARE(refused.load(), 0);
        // The program itself keeps its raised limit.
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
        QCOMPARE(after.rlim_cur, raised.rlim_cur);
    }
};

ORV_REGISTER_TEST(TestOrvSpawnedProcess)
#include "tst_orvspawnedprocess.moc"

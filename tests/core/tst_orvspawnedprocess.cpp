#include "orvtest.h"

#include "orvplatform.h"
#include "orvspawnedprocess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Alive, or ended and not reaped yet (a zombie).
bool processExists(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

struct Outcome
{
    QByteArray output;
    int exitCode = -1;
    int status = -1;
    int finishedCount = 0;
};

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
Outcome runShell(OrvSpawnedProcess &process, const QString &command)
{
    Outcome outcome;
    collect(process, outcome);
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), command});
    process.start();
    [&outcome] { QTRY_VERIFY_WITH_TIMEOUT(outcome.finishedCount > 0, 60000); }();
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
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");

        const int normal = OrvSpawnedProcess::NormalExit;
        const int crash = OrvSpawnedProcess::CrashExit;
        QTest::newRow("output") << "printf 'a record\\n'" << QByteArray("a record\n") << 0 << normal;
        // Read while it comes: the child never stalls on a full pipe.
        QTest::newRow("output beyond the pipe buffer")
            << "head -c 3000000 /dev/zero | tr '\\0' x" << QByteArray(3000000, 'x') << 0 << normal;
        QTest::newRow("output, then exit code") << "printf out; exit 7" << QByteArray("out") << 7 << normal;
        QTest::newRow("killed by its own signal") << "printf out; kill -SEGV $$" << QByteArray("out")
                                                  << 11 << crash;
        QTest::newRow("standard error apart") << "echo noise >&2; printf out" << QByteArray("out") << 0 << normal;
        // Standard input and error are /dev/null; nothing else of the
        // parent (its pipes, its databases) is inherited. Listed without a
        // pipeline, whose pipe the shell would hold meanwhile.
        QTest::newRow("descriptors")
            << "readlink /proc/$$/fd/0 /proc/$$/fd/2; ls /proc/$$/fd"
            << QByteArray("/dev/null\n/dev/null\n0\n1\n2\n") << 0 << normal;
        QTest::newRow("input at its end") << "cat; printf done" << QByteArray("done") << 0 << normal;
    }

    void outcomes()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(int, status);

        const int descriptors = openDescriptors();
        {
            OrvSpawnedProcess process;
            const Outcome outcome = runShell(process, command);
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
        QVERIFY(failed.wait(10000));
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
        QVERIFY(finished.wait(10000));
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
        // Room for the pipe's two ends only: every other descriptor below
        // a tight limit is taken.
        rlimit tight = previous;
        tight.rlim_cur = rlim_t(highestDescriptor() + 40);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> fillers;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
            fillers.push_back(fd);
        QVERIFY(fillers.size() >= 2);
        for (int i = 0; i < 2; ++i) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        process.start();
        // The pipe's write end, closed once the child has it, is the one
        // free descriptor left: the pidfd found none.
        const int freed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const bool full = ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0;
        ::close(freed);
        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &previous), 0);
        QVERIFY(freed >= 0);
        QVERIFY(full);
        QCOMPARE(process.state(), OrvSpawnedProcess::Running);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.finishedCount, 1, 30000);
        QCOMPARE(outcome.exitCode, 6);
        QCOMPARE(outcome.output, QByteArray("late"));
        QVERIFY(!processExists(process.processId()));
    }

    // Only its own child is reaped: a QProcess running beside it sees its
    // own end and exit code.
    void besideQProcess()
    {
        QProcess other;
        other.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.3; exit 5")});
        QVERIFY(other.waitForStarted(10000));
        OrvSpawnedProcess process;
        const Outcome outcome = runShell(process, QStringLiteral("printf mine; exit 4"));
        QCOMPARE(outcome.exitCode, 4);
        QCOMPARE(outcome.output, QByteArray("mine"));
        QVERIFY(other.waitForFinished(10000));
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 5);
    }

    // A program that raised its limit of open descriptors starts its
    // children with the soft limit it started with: programs that use
    // select() break above 1,024.
    void childStartsWithOriginalDescriptorLimit_data()
    {
        QTest::addColumn<bool>("spawned");
        QTest::newRow("spawned") << true;
        QTest::newRow("forked by QProcess") << false;
    }

    void childStartsWithOriginalDescriptorLimit()
    {
        QFETCH(bool, spawned);
        rlimit previous{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        const auto restore = qScopeGuard([&previous] { ::setrlimit(RLIMIT_NOFILE, &previous); });
        const rlim_t original = 512;
        if (previous.rlim_max <= original)
            QSKIP("the hard limit leaves nothing to raise");
        rlimit started = previous;
        started.rlim_cur = original;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &started), 0);
        QVERIFY(OrvPlatform::raiseDescriptorLimit());
        rlimit raised{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &raised), 0);
        QCOMPARE(raised.rlim_cur, previous.rlim_max);

        const QString command = QStringLiteral("ulimit -Sn; ulimit -Hn");
        QByteArray output;
        if (spawned) {
            OrvSpawnedProcess process;
            output = runShell(process, command).output;
        } else {
            QProcess process;
            OrvPlatform::startChild([&] { process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}); });
            QVERIFY(process.waitForFinished(30000));
            output = process.readAllStandardOutput();
        }
        QCOMPARE(output, QByteArray::number(qulonglong(original)) + '\n'
                             + QByteArray::number(qulonglong(previous.rlim_max)) + '\n');
        // The program itself keeps its raised limit.
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &after), 0);
        QCOMPARE(after.rlim_cur, raised.rlim_cur);
    }
};

ORV_REGISTER_TEST(TestOrvSpawnedProcess)
#include "tst_orvspawnedprocess.moc"

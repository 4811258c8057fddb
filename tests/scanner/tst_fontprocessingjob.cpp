/*
 * Runs FontProcessingJob against small shell scripts that play the analysis program and, in one
 * test, against the real program with a font on a slowed share. The first step writes record
 * files, well formed and malformed, into one folder; fakeProgram copies them beside a script that
 * logs its arguments and then runs the body given by the test. A test starts the job, waits until
 * isOver holds, then compares state, failure code, number of attempts and parsed result with what
 * that body must lead to. The record files are shared by the tests, while logs and marker files
 * stay in a work folder made anew for each run.
 */
#include "orvtest.h"
#include "testwait.h"

#include "fontprocessingjob.h"
#include "messagecapture.h"
#include "orvpaths.h"
#include "scannertestdata.h"
#include "slowmount.h"
#include "testpaths.h"

#include "orvsharefilereader.h"
#include "shareworkers.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace scannertest;
using orvtest::MessageCapture;

namespace {

// Canceled is not counted as over: a test that cancels must look at the state itself, since
// waiting on this would run into the bound of the wait.
bool isOver(const FontProcessingJob &job)
{
    return job.state() == AbstractAsynchronousCommand::Finished
        || job.state() == AbstractAsynchronousCommand::Failed;
}

} // namespace

class TestFontProcessingJob : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the other tests, which depend on its files: a body such as "cat good.out" prints
    // a file written here.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Path, face 2 and family must stay the same as in outcomes(), which builds this record
        // again and compares its column values with what the job parsed.
        const StaticFontPtr font = recordFont(m_fontPath, 2, QStringLiteral("Test Family"));
        const QString good = adderdata::adderDataText(*font, features({'Q', 'h', 'W'}));
        // The junk in front of the frame makes the job search for the record instead of expecting
        // it at the first byte.
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("good.out")), "noise |::: before " + frame(good)));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("empty.out")),
                          frame(adderdata::adderDataText(*font, {}))));
        // Each entry spoils one thing only. The code and pair cases keep the vector at 244 bytes,
        // and the length cases sit one byte to either side, 243 and 245, so a failure can be put
        // down to a single rule.
        const struct
        {
            const char *name;
            QString features;
        } bad[] = {
            {"vector243", featureItem(QStringLiteral("65"), 243)},
            {"vector245", featureItem(QStringLiteral("65"), 245)},
            {"code0", featureItem(QStringLiteral("0"), 244)},
            {"codex", featureItem(QStringLiteral("x"), 244)},
            {"odd", featureItem(QStringLiteral("65"), 244) + QStringLiteral("66|:|")},
        };
        for (const auto &item : bad) {
            QVERIFY(writeFile(m_dir.filePath(QLatin1String(item.name) + QStringLiteral(".out")),
                              frame(payloadWithFeatureText(*font, item.features))));
        }
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("badinfo.out")),
                          frame(QString::fromLatin1(scrambledBlockMarker) + QStringLiteral("nokey|:||:::::|")
                                + QString::fromLatin1(scrambledBlockMarker))));
    }

    // Fake programs: each run records its arguments, then does what its
    // body says.
    void outcomes_data()
    {
        // The columns are the script body, the job's time limit, the expected final state, the
        // expected failure code and the number of times the script must have run. The job is
        // allowed one retry in every row, so runs is 1 or 2.
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("failureCode");
        QTest::addColumn<int>("runs");

        const int finished = AbstractAsynchronousCommand::Finished;
        const int failed = AbstractAsynchronousCommand::Failed;
        QTest::newRow("record after junk") << "cat good.out" << 60 << finished << 0 << 1;
        // Read while it comes: a full pipe never stalls the program.
        QTest::newRow("megabytes before the record")
            << "head -c 8000000 /dev/zero | tr '\\0' x; cat good.out" << 60 << finished << 0 << 1;
        QTest::newRow("record without features") << "cat empty.out" << 60 << finished << 0 << 1;
        QTest::newRow("exit 3") << "exit 3" << 60 << failed << 3 << 2;
        // A complete record does not save a run that exits with an error: the exit code decides,
        // and the run is repeated.
        QTest::newRow("record, then exit 3") << "cat good.out; exit 3" << 60 << failed << 3 << 2;
        QTest::newRow("nothing printed") << "exit 0" << 60 << failed << 4 << 2;
        QTest::newRow("junk only") << "echo '|:::::::::::::::|x|abc'" << 60 << failed << 4 << 2;
        QTest::newRow("crash") << "kill -SEGV $$" << 60 << failed << 1 << 2;
        // With exec, sleep takes over the shell's process, so ending the program the job started
        // also ends the sleep and leaves no child behind.
        QTest::newRow("past the time limit") << "exec sleep 30" << 1 << failed << 2 << 2;
        // The marker file "once" carries state between the two runs: the first finds none, creates
        // it and exits with 3, the second finds it and prints the record. The work folder is new
        // for the row, so the marker is never there at the start.
        QTest::newRow("second run succeeds")
            << "if [ -e once ]; then cat good.out; else touch once; exit 3; fi" << 60 << finished << 0 << 2;
        // A malformed record comes out the same every time: no second run.
        QTest::newRow("vector of 243 bytes") << "cat vector243.out" << 60 << failed << 4 << 1;
        QTest::newRow("vector of 245 bytes") << "cat vector245.out" << 60 << failed << 4 << 1;
        QTest::newRow("character code 0") << "cat code0.out" << 60 << failed << 4 << 1;
        QTest::newRow("character code x") << "cat codex.out" << 60 << failed << 4 << 1;
        QTest::newRow("odd feature item") << "cat odd.out" << 60 << failed << 4 << 1;
        QTest::newRow("info item without key") << "cat badinfo.out" << 60 << failed << 4 << 1;
    }

    void outcomes()
    {
        QFETCH(QString, body);
        QFETCH(int, timeout);
        QFETCH(int, state);
        QFETCH(int, failureCode);
        QFETCH(int, runs);

        QTemporaryDir work;
        const QString program = fakeProgram(work.path(), body);
        MessageCapture messages;
        // The last argument is the number of extra runs after a failed one: 1 here allows two
        // attempts in all.
        FontProcessingJob job(program, m_fontPath, 2, timeout, 1);
        QList<int> states;
        connect(&job, &AbstractAsynchronousCommand::stateChanged, this,
                [&](AbstractAsynchronousCommand::State s) { states.append(s); });
        job.start();
        // start() must return with the job still running; the outcome arrives later, so the slot
        // connected above sees both changes.
        QCOMPARE(job.state(), AbstractAsynchronousCommand::Running);
        ORV_TRY_VERIFY(isOver(job));

        QCOMPARE(int(job.state()), state);
        QCOMPARE(job.failureCode(), failureCode);
        // A retry is not visible from outside: with two runs there is still one change to Running
        // and one to the final state.
        QCOMPARE(states, (QList<int>{AbstractAsynchronousCommand::Running, state}));
        QCOMPARE(job.attempts(), runs);

        // Every run got the same arguments: the font path as hex text of its
        // real case, then the options and the face.
        const QStringList expected{"-i", orv::toHexString(m_fontPath), "-d", "stdout",
                                   "--useReducedCharset", "-g", "2"};
        QStringList calls = readLines(work.filePath(QStringLiteral("calls")));
        // The script logs the line "run" and then one line for each argument. With 7 arguments
        // that is 8 lines a run, so two runs must give 16.
        QCOMPARE(calls.size(), runs * (expected.size() + 1));
        for (int run = 0; run < runs; ++run)
            QCOMPARE(calls.mid(run * (expected.size() + 1), expected.size() + 1),
                     QStringList{"run"} + expected);

        const QString failure = QStringLiteral("E_1_FontProcessingJob Failed on \"%1:2\"").arg(m_fontPath);
        // One message is expected for each failed run. A success after two runs gives 2 - 1 = 1,
        // and two failures give 2. NoRecord after a single run is the malformed record, for which
        // this message is not expected, hence 0.
        const int failedRuns = state == AbstractAsynchronousCommand::Finished ? runs - 1
            : failureCode == FontProcessingJob::NoRecord && runs == 1      ? 0
                                                                           : runs;
        QCOMPARE(messages.lines().count(failure), failedRuns);

        if (state == AbstractAsynchronousCommand::Finished) {
            const StaticFontPtr font = recordFont(m_fontPath, 2, QStringLiteral("Test Family"));
            QCOMPARE(job.fontInfo(), font->columnValues());
            // Tells rows printing good.out, with its three characters, from the one printing
            // empty.out, which must finish with no features.
            if (body.contains(QLatin1String("good"))) {
                QCOMPARE(job.characterFeatures().keys().size(), 3);
                QCOMPARE(job.characterFeatures().value('W'), words(vector('W')));
            } else {
                QVERIFY(job.characterFeatures().isEmpty());
            }
        } else {
            // A failed job hands out nothing, even where a valid record was printed before the
            // exit with 3.
            QVERIFY(job.fontInfo().isEmpty());
            QVERIFY(job.characterFeatures().isEmpty());
        }
    }

    void notStartable_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << QStringLiteral("missing/orvfontadder");
        QTest::newRow("not executable") << QStringLiteral("plain");
        QTest::newRow("a folder") << QStringLiteral(".");
    }

    // A program that never starts counts as a failed attempt: one more try,
    // then the job fails; it never stays running.
    void notStartable()
    {
        QFETCH(QString, program);
        QTemporaryDir work;
        // Written without the right to execute, so that the "plain" row fails on permission and
        // not on a missing file.
        QVERIFY(writeFile(work.filePath(QStringLiteral("plain")), "#!/bin/sh\nexit 0\n"));
        FontProcessingJob job(work.filePath(program), m_fontPath, 0, 60, 1);
        QList<int> states;
        connect(&job, &AbstractAsynchronousCommand::stateChanged, this,
                [&](AbstractAsynchronousCommand::State s) { states.append(s); });
        job.start();
        ORV_TRY_VERIFY(isOver(job));
        QCOMPARE(job.state(), AbstractAsynchronousCommand::Failed);
        QCOMPARE(job.failureCode(), int(FontProcessingJob::NotStarted));
        QCOMPARE(job.attempts(), 2);
        QCOMPARE(states, (QList<int>{AbstractAsynchronousCommand::Running, AbstractAsynchronousCommand::Failed}));
    }

    // Text on standard error never reaches the record.
    void standardErrorIgnored()
    {
        QTemporaryDir work;
        // The record is cut after byte 40 and goes on from byte 41, with the noise between the
        // halves. If both streams were merged, the text would land inside the record, and with no
        // retry the job would fail.
        const QString program = fakeProgram(work.path(), QStringLiteral(
            "head -c 40 good.out; echo STDERR-NOISE >&2; tail -c +41 good.out; echo more >&2"));
        FontProcessingJob job(program, m_fontPath, 2, 60, 0);
        job.start();
        ORV_TRY_VERIFY(isOver(job));
        QCOMPARE(job.state(), AbstractAsynchronousCommand::Finished);
    }

    // The program gets /dev/null as input and none of the scanner's open
    // files, even one opened without close-on-exec.
    void inheritsNothing()
    {
        QTemporaryDir work;
        // Opened without O_CLOEXEC on purpose: a plain fork and exec would pass this descriptor
        // on. It must be above 2, or it could not be told from the standard streams the program
        // has anyway.
        const int leaked = ::open("/dev/null", O_RDONLY);
        QVERIFY(leaked > 2);
        // The first line of fds is the target of the script's standard input; the lines after it
        // are the numbers of its open descriptors. The order matters to the checks below.
        const QString program = fakeProgram(work.path(), QStringLiteral(
            "readlink /proc/$$/fd/0 > fds; ls /proc/$$/fd >> fds; cat good.out"));
        FontProcessingJob job(program, m_fontPath, 2, 60, 0);
        job.start();
        ORV_TRY_VERIFY(isOver(job));
        ::close(leaked);
        QCOMPARE(job.state(), AbstractAsynchronousCommand::Finished);
        const QStringList fds = readLines(work.filePath(QStringLiteral("fds")));
        QVERIFY(!fds.isEmpty());
        QCOMPARE(fds.constFirst(), QStringLiteral("/dev/null"));
        QVERIFY2(!fds.contains(QString::number(leaked)), qPrintable(fds.join(QLatin1Char(' '))));
    }

    void noRetriesWithZero()
    {
        QTemporaryDir work;
        // A time limit of 0 must not end the program early: the script still gets to exit with its
        // own code, 3.
        FontProcessingJob job(fakeProgram(work.path(), QStringLiteral("exit 3")), m_fontPath, 0, 0, 0);
        job.start();
        ORV_TRY_VERIFY(isOver(job));
        QCOMPARE(job.attempts(), 1);
        QCOMPARE(job.exitCode(), 3);
    }

    // Destroying or canceling a job ends its program at once.
    void endsItsProgram_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("destroyed") << false;
        QTest::newRow("canceled") << true;
    }

    void endsItsProgram()
    {
        QFETCH(bool, cancel);
        QTemporaryDir work;
        // exec keeps the process number, so the number written to pid is also that of the sleep.
        const QString program = fakeProgram(work.path(), QStringLiteral("echo $$ > pid; exec sleep 30"));
        QString pid;
        {
            FontProcessingJob job(program, m_fontPath, 0, 60, 1);
            job.start();
            // The shell creates the file before echo fills it, so the wait is for a line in it,
            // not for the file to exist.
            ORV_TRY_VERIFY(readLines(work.filePath(QStringLiteral("pid"))).size() == 1);
            pid = readLines(work.filePath(QStringLiteral("pid"))).constFirst();
            QVERIFY(QFile::exists(QStringLiteral("/proc/") + pid));
            if (cancel) {
                job.cancel();
                ORV_TRY_VERIFY(!processAlive(pid));
                // Leaves time for a wrongly started retry or a late change to Failed to show
                // before state and attempts are compared.
                QTest::qWait(50);
                QCOMPARE(job.state(), AbstractAsynchronousCommand::Canceled);
                QCOMPARE(job.attempts(), 1);
            }
        }
        // Killed as the job goes, and reaped, without the job waiting for
        // it: no zombie is left.
        ORV_TRY_VERIFY(!QFile::exists(QStringLiteral("/proc/") + pid));
    }


    // A font on a share is read whole by the share's worker and analysed
    // from its copy here: the time the share takes to bring the bytes
    // counts against no bound of the analysis, the analysis program never
    // reads the share, two faces analysed at once have the file read once,
    // and the record names the font where it lies.
    void fontOnASlowShare()
    {
        QTemporaryDir work;
        orvtest::SlowMount share(work.filePath(QStringLiteral("source")), work.filePath(QStringLiteral("share")));
        if (!share.skipReason().isEmpty())
            QSKIP(qPrintable(share.skipReason()));
        const QString name = QStringLiteral("GilliusADF-Regular.otf");
        QVERIFY(QFile::copy(QStringLiteral("/usr/share/fonts/truetype/adf/") + name,
                            share.source() + QLatin1Char('/') + name));
        orvane::systemfm::ShareWorkers reads;
        OrvShareFileReader::install(&reads);
        // Declared after reads, so it runs first on the way out, also on a failed check: the
        // reader is uninstalled before the workers it points to are destroyed.
        const auto uninstall = qScopeGuard([] { OrvShareFileReader::install(nullptr); });
        // An open and a read take longer together than the analysis may.
        share.set(QJsonObject{{QStringLiteral("open"), 2}, {QStringLiteral("read"), 2}});
        const QString path = share.path() + QLatin1Char('/') + name;
        // The limit of 3 lies below the 2 + 2 = 4 the share takes. If the wait for the bytes
        // counted, the first attempt would run out of time and attempts() would not be 1.
        FontProcessingJob first(orvtest::programPath(QStringLiteral("orvfontadder")), path, 0, 3, 1);
        FontProcessingJob second(orvtest::programPath(QStringLiteral("orvfontadder")), path, 0, 3, 1);
        first.start();
        second.start();
        ORV_TRY_VERIFY(isOver(first) && isOver(second));
        for (const FontProcessingJob *job : {&first, &second}) {
            QCOMPARE(job->state(), AbstractAsynchronousCommand::Finished);
            QCOMPARE(job->attempts(), 1);
            // The record must carry the path on the share, although the program was given a copy
            // lying elsewhere.
            QCOMPARE(job->fontInfo().value(QStringLiteral("file_name")), path);
            QCOMPARE(job->fontInfo().value(QStringLiteral("face_name")), QStringLiteral("Gillius ADF"));
        }
        const QString waits = share.waitsEntered();
        QVERIFY2(!waits.contains(QLatin1String("orvfontadder")), qPrintable(waits));
        QCOMPARE(share.enteredBy(QStringLiteral("open"), name).size(), 1);
    }

private:
    // A shell script in its own folder, where it finds the record files.
    QString fakeProgram(const QString &folder, const QString &body)
    {
        // The script changes into its own folder, so record files have to be copied there for
        // bodies to name them without a path.
        for (const QString &name : QDir(m_dir.path()).entryList({QStringLiteral("*.out")}, QDir::Files))
            QFile::copy(m_dir.filePath(name), folder + QLatin1Char('/') + name);
        const QString path = folder + QStringLiteral("/orvfontadder");
        // The log is appended to, so that the runs of one job follow each other in calls. Folder
        // and body go in through one arg() call, which keeps a percent sign and digit in the body
        // from being taken as a place to fill.
        const QString script = QStringLiteral("#!/bin/sh\ncd '%1'\n{ echo run; for a in \"$@\"; do echo \"$a\"; done; } >> calls\n%2\n")
                                   .arg(folder, body);
        writeFile(path, script.toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A file that cannot be opened gives an empty list, the same as an empty file, so callers can
    // poll for a file not yet written. Empty lines are dropped.
    static QStringList readLines(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Alive and not a zombie waiting for its parent.
    static bool processAlive(const QString &pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        // No status file means the process is gone and already reaped, which counts as not alive.
        if (!status.open(QIODevice::ReadOnly))
            return false;
        return !status.readAll().contains("State:\tZ");
    }

    QTemporaryDir m_dir;
    // Space, quotes, a letter outside ASCII and capitals in the ending test that the path reaches
    // the program and the messages unchanged. The scripts never open it, so no such font needs to
    // exist.
    const QString m_fontPath = QStringLiteral("/Fonts/My Fönt \"x\".TTC");
};

ORV_REGISTER_TEST(TestFontProcessingJob)
#include "tst_fontprocessingjob.moc"

/*
 * Checks a PDF job's signals and state on their own, then the generator's refusal of jobs it
 * cannot carry out. The first tests drive a FontSampleJob by its setters, with no renderer behind
 * it. The refusal test is driven by a table: each row names a target, which is built in a fresh
 * temporary folder or named outside it, and its file status is taken before and after generate()
 * and compared. No event loop is needed, because a refused job is expected to be Canceled when
 * generate() returns.
 */
#include "fontsamplejob.h"
#include "orvtest.h"
#include "vezpdfgenerator.h"

#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/sysmacros.h>

class TestPdfJobs : public QObject
{
    Q_OBJECT

private slots:
    void signalsFollowEveryStore()
    {
        FontSampleJob job(QStringLiteral("/x.pdf"), QString(), {});
        QCOMPARE(job.fontCount(), 0);
        QSignalSpy states(&job, &FontSampleJob::stateChanged);
        QSignalSpy progress(&job, &FontSampleJob::progressCurrentChanged);

        // The second call stores the same value and must still be signalled: two stores, two
        // signals.
        job.setState(FontSampleJob::Running);
        job.setState(FontSampleJob::Running);
        QCOMPARE(states.count(), 2);

        // Neither the total nor the finished count sends the progress signal. The total arrives
        // with the next setProgressCurrent(), whose signal carries (9, 4).
        job.setProgressTotal(9);
        job.setFinishedFontCount(1);
        QCOMPARE(progress.count(), 0);
        job.setProgressCurrent(4);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), 9);
        QCOMPARE(progress.at(0).at(1).toInt(), 4);

        // Cancel from any state, also after the end.
        job.setState(FontSampleJob::Finished);
        // Canceling replaces even Finished, so a job's last state is not proof that its work was
        // left undone.
        job.cancelJob();
        QCOMPARE(job.state(), FontSampleJob::Canceled);
        QVERIFY(job.isCanceled());
        QCOMPARE(states.last().at(0).value<FontSampleJob::State>(), FontSampleJob::Canceled);
    }

    // A slot connected directly may read the job and even cancel it: the
    // signals are not sent under the data lock.
    void directSlotsMayUseTheJob()
    {
        FontSampleJob job(QStringLiteral("/x.pdf"), QStringLiteral("abc"), {1, 2, 2});
        QList<int> seen;
        // The slot asks the job for its state and ignores the argument, so it goes back into the
        // job while the signal is being sent. If that happened under a non-recursive lock, the
        // test would hang here.
        connect(&job, &FontSampleJob::stateChanged, &job, [&](FontSampleJob::State) { seen.append(job.state()); },
                Qt::DirectConnection);
        connect(&job, &FontSampleJob::progressCurrentChanged, &job,
                [&](int, int current) {
                    if (current == 2)
                        job.cancelJob();
                },
                Qt::DirectConnection);
        job.setState(FontSampleJob::Running);
        // The value 2 makes the slot cancel the job inside this call, and that sends stateChanged
        // in turn. So seen holds Running, then Canceled, by the time the call returns.
        job.setProgressCurrent(2);
        QCOMPARE(seen, (QList<int>{FontSampleJob::Running, FontSampleJob::Canceled}));
        // A repeated id is kept: the job neither merges nor sorts its ids.
        QCOMPARE(job.fontIds(), (QList<int>{1, 2, 2}));
    }

    // Refused before any work, and the target stays what it was: nothing
    // that is not a regular file is ever removed or turned into one.
    void refusedJobs_data()
    {
        // The target column is a keyword that refusedJobs() turns into a real path, except that a
        // value starting with a slash is the folder to write in. Rows with a bad kind expect code
        // 32 and rows with a bad target 34; the former give no reason text, so only their code is
        // really tested.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown kind") << 2 << "file" << 32 << QString();
        QTest::newRow("negative kind") << -1 << "file" << 32 << QString();
        QTest::newRow("folder") << 0 << "folder" << 34 << "is a folder";
        QTest::newRow("device") << 1 << "device" << 34 << "is not a regular file";
        QTest::newRow("link to a device") << 0 << "link to /dev/null" << 34 << "is not a regular file";
        QTest::newRow("pipe") << 0 << "pipe" << 34 << "is not a regular file";
        QTest::newRow("dangling link") << 0 << "dangling link" << 34 << "does not exist";
        QTest::newRow("in /proc") << 0 << "/proc" << 34 << "no file can be written in the folder";
        QTest::newRow("in /sys") << 1 << "/sys" << 34 << "no file can be written in the folder";
        QTest::newRow("missing folder") << 0 << "missing folder" << 34 << "no file can be written in the folder";
        QTest::newRow("no name") << 0 << "" << 34 << "no file name";
    }

    void refusedJobs()
    {
        QFETCH(int, kind);
        QFETCH(QString, target);
        QFETCH(int, errorCode);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString output = dir.filePath(QStringLiteral("out.pdf"));
        if (target == QLatin1String("file")) {
            QFile file(output);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
        } else if (target == QLatin1String("folder")) {
            // The folder takes the place of out.pdf itself and is not empty.
            QVERIFY(QDir().mkpath(output + QStringLiteral("/inside")));
        } else if (target == QLatin1String("device")) {
            // Making a device node usually needs privileges, so the row is skipped where it fails.
            if (::mknod(QFile::encodeName(output).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("cannot make a device node here");
        } else if (target == QLatin1String("link to /dev/null")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), output));
        } else if (target == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(output).constData(), 0600), 0);
        } else if (target == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nothing")), output));
        } else if (target.startsWith(QLatin1Char('/'))) {
            // The process id keeps the name apart from those of other running tests.
            output = target + QStringLiteral("/orvane-test-%1.pdf").arg(QCoreApplication::applicationPid());
        } else if (target == QLatin1String("missing folder")) {
            output = dir.filePath(QStringLiteral("missing/out.pdf"));
        } else {
            output.clear();
        }
        struct stat before = {};
        // lstat() looks at a link itself and not at what it points to. A dangling link therefore
        // counts as existing, and a link replaced by a file would show.
        const bool existed = !output.isEmpty() && ::lstat(QFile::encodeName(output).constData(), &before) == 0;

        VEZPdfGenerator generator;
        // The ids need no records behind them, since the refusal must come before any font is
        // looked up.
        const FontSampleJobPtr job = generator.generate({1, 2}, output, QString(), kind);
        QCOMPARE(job->state(), FontSampleJob::Canceled);
        QCOMPARE(job->errorCode(), errorCode);
        QVERIFY2(job->errorString().contains(reason), qPrintable(job->errorString()));
        QCOMPARE(job->progressTotal(), 0);
        QCOMPARE(generator.runningJobCount(), 0);

        struct stat after = {};
        const bool exists = !output.isEmpty() && ::lstat(QFile::encodeName(output).constData(), &after) == 0;
        QCOMPARE(exists, existed);
        if (existed) {
            // The mode holds the file type, the inode number shows a target that was deleted and
            // made anew, and the device number shows a node that became another device.
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_rdev, before.st_rdev);
        }
        // A job that followed the link and removed its target would harm the whole system, so the
        // device is checked as well.
        QVERIFY(QFileInfo(QStringLiteral("/dev/null")).exists());
        // Nothing of the job is left beside the target either.
        if (!output.isEmpty() && QFileInfo(output).absolutePath() == dir.path())
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                     QStringList(existed ? QStringList{QStringLiteral("out.pdf")} : QStringList()));
    }
};

ORV_REGISTER_TEST(TestPdfJobs)
#include "tst_fontsamplejob.moc"

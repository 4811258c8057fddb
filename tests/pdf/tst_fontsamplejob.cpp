#include "fontsamplejob.h"
#include "orvtest.h"
#include "vezpdfgenerator.h"

#include <QTemporaryDir>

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

        job.setState(FontSampleJob::Running);
        job.setState(FontSampleJob::Running);
        QCOMPARE(states.count(), 2);

        job.setProgressTotal(9);
        job.setFinishedFontCount(1);
        QCOMPARE(progress.count(), 0);
        job.setProgressCurrent(4);
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.at(0).at(0).toInt(), 9);
        QCOMPARE(progress.at(0).at(1).toInt(), 4);

        // Cancel from any state, also after the end.
        job.setState(FontSampleJob::Finished);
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
        connect(&job, &FontSampleJob::stateChanged, &job, [&](FontSampleJob::State) { seen.append(job.state()); },
                Qt::DirectConnection);
        connect(&job, &FontSampleJob::progressCurrentChanged, &job,
                [&](int, int current) {
                    if (current == 2)
                        job.cancelJob();
                },
                Qt::DirectConnection);
        job.setState(FontSampleJob::Running);
        job.setProgressCurrent(2);
        QCOMPARE(seen, (QList<int>{FontSampleJob::Running, FontSampleJob::Canceled}));
        QCOMPARE(job.fontIds(), (QList<int>{1, 2, 2}));
    }

    void refusedJobs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("outputBlocked");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("unknown kind") << 2 << false << 32;
        QTest::newRow("negative kind") << -1 << false << 32;
        // A folder with a file in it cannot be removed to make room.
        QTest::newRow("output not removable") << 0 << true << 34;
    }

    void refusedJobs()
    {
        QFETCH(int, kind);
        QFETCH(bool, outputBlocked);
        QFETCH(int, errorCode);
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("out.pdf"));
        if (outputBlocked) {
            QVERIFY(QDir().mkpath(output + QStringLiteral("/inside")));
        }
        VEZPdfGenerator generator;
        const FontSampleJobPtr job = generator.generate({1, 2}, output, QString(), kind);
        QCOMPARE(job->state(), FontSampleJob::Canceled);
        QCOMPARE(job->errorCode(), errorCode);
        QCOMPARE(job->progressTotal(), 0);
        QCOMPARE(generator.runningJobCount(), 0);
        QCOMPARE(QFileInfo(output).isDir(), outputBlocked);
    }
};

ORV_REGISTER_TEST(TestPdfJobs)
#include "tst_fontsamplejob.moc"

/*
 * Lets a KillLoop run orv_servicerunner over a folder of 22 copied faces, kill and restart it, and
 * bring the last run to its end. Only once that process has exited are vez.db, user.db and the
 * scan queue opened and compared with the faces found below the folder. One more start then has to
 * find nothing to do.
 */
#include "findfontfilescommand.h"
#include "killloop.h"
#include "orvtest.h"
#include "testwait.h"
#include "relationalfeaturerepositorystrategy.h"
#include "scannerfiles.h"
#include "servicefixture.h"

#include <QProcess>
#include <QRandomGenerator>

using namespace servicetest;
using orvtest::FontconfigEnvironment;

// A process running the service is killed (SIGKILL) in the middle of a scan,
// some kills during a batch commit; each new start resumes the scan, and at
// the end every face is stored exactly once and whole.
// ORV_SERVICE_KILLS (default 4) and ORV_SERVICE_KILL_SEED set the run.
class TestServiceKill : public QObject
{
    Q_OBJECT

private slots:
    void killedServiceResumesWhole()
    {
        const int kills = qEnvironmentVariableIsSet("ORV_SERVICE_KILLS")
            ? qEnvironmentVariableIntValue("ORV_SERVICE_KILLS")
            : 4;
        const quint32 seed = qEnvironmentVariableIsSet("ORV_SERVICE_KILL_SEED")
            ? quint32(qEnvironmentVariableIntValue("ORV_SERVICE_KILL_SEED"))
            : 27u;
        // The summary printed below names the seed, so the same random sequence can be asked for
        // again; the timing of the processes still varies.
        QRandomGenerator random(seed);
        FontconfigEnvironment env; // the child inherits the per-user folder
        const QString fonts = env.root() + QStringLiteral("/fonts");
        copyFaces(debianFaces(22), fonts);

        const QStringList expected = orvtest::facesBelow(fonts);
        QCOMPARE(expected.size(), 22);

        const QString runner = QCoreApplication::applicationDirPath() + QStringLiteral("/orv_servicerunner");
        orvtest::KillLoop loop(runner, {fonts});
        QVERIFY(loop.launch());
        // Killing begins only after the search has reported its end, so the kills meet the scan
        // and not the search.
        QVERIFY2(loop.waitForLine("searched"), loop.output().constData());
        int duringInsertion = 0;
        const int killPoints = loop.run(kills, random, 300, &duringInsertion);
        // The process left by the last restart is not killed and has to finish by itself. Its exit
        // is awaited before anything reads the databases.
        QVERIFY2(loop.waitForLine("done"), loop.output().constData());
        loop.process().waitForFinished(orvtest::HangMs);
        QCOMPARE(loop.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(loop.process().exitCode(), 0);
        QVERIFY(!loop.output().contains("failed"));
        qInfo().noquote() << QStringLiteral("%1 faces, %2 kills (%3 during a batch), seed %4")
                                 .arg(expected.size())
                                 .arg(killPoints)
                                 .arg(duringInsertion)
                                 .arg(seed);
        // Without a single kill the checks below would say nothing about resuming.
        QVERIFY(killPoints > 0);

        // The library: each face once, with its features and its user row.
        const QString folder = perUserFolder();
        StoredFonts stored(folder + QStringLiteral("vez.db"));
        auto database = QSharedPointer<FontDatabase>::create(folder + QStringLiteral("vez.db"));
        RelationalFeatureRepositoryStrategy features(database);
        QStringList faces;
        const QList<StaticFontPtr> records = stored.fonts();
        for (const StaticFontPtr &font : records) {
            // A collection gives several entries, such as x.ttc:0 and x.ttc:1. Sorted lists are
            // compared, not sets, so a face stored twice is noticed.
            faces.append(QStringLiteral("%1:%2").arg(font->fileName()).arg(font->faceIndex()));
            QVERIFY2(features.contains(font->id()), qPrintable(faces.last()));
        }
        faces.sort();
        QCOMPARE(faces, expected);
        SqlTables user(folder + QStringLiteral("user.db"));
        // The equal total and exactly one row per hash together rule out missing, doubled and
        // left-over rows.
        QCOMPARE(user.column(QStringLiteral("SELECT COUNT(*) FROM font")).value(0).toInt(), records.size());
        for (const StaticFontPtr &font : records)
            QCOMPARE(user.column(QStringLiteral("SELECT COUNT(*) FROM font WHERE filehash = ?"), {font->fontHash()})
                         .value(0)
                         .toInt(),
                     1);
        QCOMPARE(user.column(QStringLiteral("PRAGMA integrity_check")).value(0).toString(), QStringLiteral("ok"));
        SqlTables vez(folder + QStringLiteral("vez.db"));
        QCOMPARE(vez.column(QStringLiteral("PRAGMA integrity_check")).value(0).toString(), QStringLiteral("ok"));
        QVERIFY(ScannerFiles::loadQueue(folder).isEmpty());

        // A last start over the whole library finds nothing left to do.
        QVERIFY(loop.launch());
        QVERIFY2(loop.waitForLine("done"), loop.output().constData());
        QVERIFY(loop.output().contains("started 0"));
        loop.process().waitForFinished(orvtest::HangMs);
        QCOMPARE(StoredFonts(folder + QStringLiteral("vez.db")).fonts().size(), 22);
    }
};

ORV_REGISTER_TEST(TestServiceKill)
#include "tst_servicekill.moc"

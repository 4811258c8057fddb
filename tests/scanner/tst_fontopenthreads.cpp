#include "orvtest.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include "fontopenthreads.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class TestFontOpenThreads : public QObject
{
    Q_OBJECT

private slots:
    // New fonts in many folders of a share that stalls, beside a local
    // folder: the share holds one thread, whatever the number of its
    // folders; the local fonts are told meanwhile, the share's once it
    // answers.
    void stalledShareHoldsOneThread()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        const int folders = 20;
        QStringList fonts;
        for (int i = 0; i < folders; ++i) {
            const QString folder = QStringLiteral("/f%1").arg(i);
            QVERIFY(QDir().mkpath(mount.source() + folder));
            for (const QString &name : {QStringLiteral("/a.ttf"), QStringLiteral("/b.ttf")}) {
                QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + folder + name));
                fonts.append(mount.path() + folder + name);
            }
        }
        const QStringList local{root.path() + QLatin1String("/local/a.ttf"), root.path() + QLatin1String("/local/b.ttf")};
        QVERIFY(QDir().mkpath(root.path() + QLatin1String("/local")));
        for (const QString &font : local)
            QVERIFY(QFile::copy(orvtest::dejaVuSansBold(), font));
        mount.set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")}});
        mount.freeAtTheHangBound();

        orvane::systemfm::FontOpenThreads check;
        QStringList taken;
        QStringList dropped;
        connect(&check, &orvane::systemfm::FontOpenThreads::checked, this,
                [&taken, &dropped](const QStringList &newTaken, const QStringList &newDropped) {
                    taken += newTaken;
                    dropped += newDropped;
                });
        const int threads = orvtest::threadCount();
        int peak = threads;
        const auto sample = [&peak] {
            peak = qMax(peak, orvtest::threadCount());
            return true;
        };
        check.check(fonts + local);
        ORV_TRY_VERIFY(sample() && taken.contains(local.first()) && taken.contains(local.last()));
        ORV_TRY_VERIFY(sample() && mount.entered(QStringLiteral("open")));
        QVERIFY2(!mount.watchdogFreed(), "the local fonts waited for the share");
        sample();
        QVERIFY2(peak - threads <= orvane::systemfm::FontOpenThreads::MaxThreads,
                 qPrintable(QStringLiteral("%1 threads for %2 folders").arg(peak - threads).arg(folders + 1)));
        mount.set(QJsonObject());
        ORV_TRY_COMPARE(taken.size(), fonts.size() + local.size());
        QVERIFY(dropped.isEmpty());
        QVERIFY(peak - threads <= orvane::systemfm::FontOpenThreads::MaxThreads);
    }

    // As many shares as there are threads, each stalling on the open of its
    // new font, beside a share that answers slowly and a local folder: the
    // stalled shares hold a thread each and nothing else, so that the local
    // font and the slow share's are told before any of them answers.
    void stalledSharesHoldNoOtherFont()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        std::vector<std::unique_ptr<orvtest::SlowMount>> mounts;
        QStringList stalled;
        for (int i = 0; i <= orvane::systemfm::FontOpenThreads::MaxThreads; ++i) {
            const QString name = QStringLiteral("/share%1").arg(i);
            mounts.push_back(std::make_unique<orvtest::SlowMount>(root.path() + name + QLatin1String("-source"),
                                                                  root.path() + name));
            orvtest::SlowMount &mount = *mounts.back();
            if (!mount.skipReason().isEmpty())
                QSKIP(qPrintable(mount.skipReason()));
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/new.ttf")));
            stalled.append(mount.path() + QLatin1String("/new.ttf"));
        }
        // The last share answers, slowly.
        const QString slow = stalled.takeLast();
        mounts.back()->set(QJsonObject{{QStringLiteral("open"), 1}});
        const QString local = root.path() + QLatin1String("/local/new.ttf");
        QVERIFY(QDir().mkpath(root.path() + QLatin1String("/local")));
        QVERIFY(QFile::copy(orvtest::dejaVuSansBold(), local));
        for (int i = 0; i < stalled.size(); ++i) {
            mounts.at(size_t(i))->set(QJsonObject{{QStringLiteral("open"), QStringLiteral("stall")}});
            mounts.at(size_t(i))->freeAtTheHangBound();
        }

        orvane::systemfm::FontOpenThreads check;
        QStringList taken;
        connect(&check, &orvane::systemfm::FontOpenThreads::checked, this,
                [&taken](const QStringList &newTaken, const QStringList &) { taken += newTaken; });
        // The stalled shares first, as they came.
        check.check(stalled);
        for (const auto &mount : mounts) {
            if (mount.get() != mounts.back().get())
                ORV_TRY_VERIFY(mount->entered(QStringLiteral("open")));
        }
        check.check({local, slow});
        ORV_TRY_VERIFY(taken.contains(local) && taken.contains(slow));
        for (const auto &mount : mounts)
            QVERIFY2(!mount->watchdogFreed(), "the other fonts waited for the stalled shares");
        for (const auto &mount : mounts)
            mount->set(QJsonObject());
        ORV_TRY_COMPARE(taken.size(), stalled.size() + 2);
    }

    // Where no thread can be started (the user's limit of processes
    // reached), the fonts wait and that is told, never the end of the
    // program; once a thread can be started again they are opened.
    void fontsWaitForAThreadThatCannotStart()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // The probe runs as another user than root.
        QVERIFY(QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
        QStringList fonts;
        for (const QString &folder : {QStringLiteral("/a"), QStringLiteral("/b")}) {
            QVERIFY(QDir().mkpath(root.path() + folder));
            fonts.append(root.path() + folder + QLatin1String("/font.ttf"));
            QVERIFY(QFile::copy(orvtest::dejaVuSans(), fonts.last()));
        }
        QProcess probe;
        probe.start(QCoreApplication::applicationDirPath() + QLatin1String("/orv_newfontcheckprobe"), fonts);
        QByteArray errors;
        QVERIFY(orvtest::waitUntilOrEnded(probe, [&probe, &errors] {
            errors += probe.readAllStandardError();
            return errors.contains("could not be started");
        }));
        QVERIFY2(errors.contains("could not be started"), errors.constData());
        probe.write("lift\n");
        QVERIFY(orvtest::waitForEnd(probe));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QStringList told = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        told.sort();
        QCOMPARE(told, QStringList({QLatin1String("taken ") + fonts.first(), QLatin1String("taken ") + fonts.last()}));
    }
};

ORV_REGISTER_TEST(TestFontOpenThreads)
#include "tst_fontopenthreads.moc"

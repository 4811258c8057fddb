#include "orvtest.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testwait.h"

#include "newfontfilecheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace {

// The child of this process that opens new fonts (a share's: the share's
// worker), 0 while none runs.
pid_t openingChild()
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (fields.size() > 1 && fields.at(1) == QByteArray::number(qint64(::getpid()))
            && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "orvane share")
            return pid_t(entry.toInt());
    }
    return 0;
}

} // namespace

class TestNewFontFileCheck : public QObject
{
    Q_OBJECT

private slots:
    // New fonts on a share are opened by the share's worker, which the
    // share holds, never this process. A worker that ends while it opens a
    // file is started again and given the files under way; one under way
    // at two such ends (a file whose open ends the worker) is passed over,
    // and the files after it are still opened.
    void fileThatEndsTheChildTwiceIsPassedOver()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        orvtest::SlowMount mount(root.path() + QLatin1String("/source"), root.path() + QLatin1String("/share"));
        if (!mount.skipReason().isEmpty())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(QFile::copy(orvtest::dejaVuSans(), mount.source() + QLatin1String("/held.ttf")));
        const QString held = mount.path() + QLatin1String("/held.ttf");
        const QString local = root.path() + QLatin1String("/local.ttf");
        QVERIFY(QFile::copy(orvtest::dejaVuSerif(), local));
        // Slow, not stalled: a child killed in a request to the share ends
        // once the share answers it.
        mount.set(QJsonObject{{QStringLiteral("open"), 3},
                              {QStringLiteral("paths"), QJsonArray{QStringLiteral("held.ttf")}},
                              {QStringLiteral("programs"), QJsonArray{QStringLiteral("orvane open")}}});
        mount.freeAtTheHangBound();

        NewFontFileCheck check;
        QStringList taken;
        QStringList dropped;
        connect(&check, &NewFontFileCheck::checked, this,
                [&taken, &dropped](const QStringList &newTaken, const QStringList &newDropped) {
                    taken += newTaken;
                    dropped += newDropped;
                });
        check.check({held});
        for (int end = 1; end <= 2; ++end) {
            ORV_TRY_COMPARE(mount.enteredBy(QStringLiteral("open"), QStringLiteral("held.ttf")).size(), end);
            const pid_t child = openingChild();
            QVERIFY(child > 0);
            QVERIFY(check.isChecking(held));
            QCOMPARE(::kill(child, SIGKILL), 0);
        }
        ORV_TRY_VERIFY(dropped.contains(held));
        QVERIFY(!check.isChecking(held));
        check.check({local});
        ORV_TRY_VERIFY(taken.contains(local));
        QVERIFY2(!mount.watchdogFreed(), "this process waited for the share");
        QVERIFY(!taken.contains(held));
    }

    // Fonts arriving a few at a time, each opened at once: every one is
    // told, the first at once, the rest together at most once a second
    // (each telling has the keeper's records written again), and none is
    // told while still counted as being opened.
    void burstIsToldTogether()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QStringList files;
        for (int i = 0; i < 120; ++i) {
            files.append(root.path() + QStringLiteral("/f%1.ttf").arg(i, 3, 10, QLatin1Char('0')));
            QVERIFY(QFile::copy(i % 2 ? orvtest::dejaVuSans() : orvtest::dejaVuSerif(), files.last()));
        }

        NewFontFileCheck check;
        QStringList told;
        int tellings = 0;
        QStringList toldEarly;
        connect(&check, &NewFontFileCheck::checked, this,
                [&](const QStringList &taken, const QStringList &dropped) {
                    ++tellings;
                    for (const QString &path : taken + dropped) {
                        if (check.isChecking(path))
                            toldEarly.append(path);
                    }
                    told += taken + dropped;
                });
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < files.size(); i += 3) {
            check.check(files.mid(i, 3));
            for (const QString &path : files.mid(i, 3))
                QVERIFY(check.isChecking(path));
            QTest::qWait(10);
        }
        ORV_TRY_COMPARE(told.size(), files.size());
        const qint64 ms = elapsed.elapsed();
        QVERIFY2(toldEarly.isEmpty(), qPrintable(toldEarly.join(QLatin1Char(' '))));
        QCOMPARE(QSet<QString>(told.cbegin(), told.cend()), QSet<QString>(files.cbegin(), files.cend()));
        for (const QString &path : qAsConst(files))
            QVERIFY(!check.isChecking(path));
        // One at once, then one per interval begun.
        const qint64 bound = 2 + ms / NewFontFileCheck::TellIntervalMs;
        QVERIFY2(tellings <= bound, qPrintable(QStringLiteral("%1 tellings in %2 ms").arg(tellings).arg(ms)));
    }
};

ORV_REGISTER_TEST(TestNewFontFileCheck)
#include "tst_newfontfilecheck.moc"

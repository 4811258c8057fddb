#include "orvtest.h"
#include "slowmount.h"
#include "testpaths.h"
#include "testwait.h"

#include "newfontfilecheck.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

namespace {

// The child of this process that opens new fonts, 0 while none runs.
pid_t openingChild()
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(entry));
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (fields.size() > 1 && fields.at(1) == QByteArray::number(qint64(::getpid()))
            && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "orvane open")
            return pid_t(entry.toInt());
    }
    return 0;
}

} // namespace

class TestNewFontFileCheck : public QObject
{
    Q_OBJECT

private slots:
    // New fonts are opened in a child, which a share holds, never this
    // process. A child that ends while it opens a file is started again
    // and given the files under way; one under way at two such ends (a
    // file whose open ends the child) is passed over, and the files after
    // it are still opened.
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
};

ORV_REGISTER_TEST(TestNewFontFileCheck)
#include "tst_newfontfilecheck.moc"

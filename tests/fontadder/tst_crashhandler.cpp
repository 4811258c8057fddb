#include "orvtest.h"
#include "testwait.h"
#include "testpaths.h"

#include <QProcess>

// A crash or an uncaught exception ends the process with exit code 1 and one
// line on standard error, as the service expects of a failed analysis.
class TestCrashHandler : public QObject
{
    Q_OBJECT

private slots:
    void fatalEnds_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"segv", "overflow", "abort", "fatal", "throw", "fpe", "bus", "ill"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }

    void fatalEnds()
    {
        QFETCH(QString, how);
        QProcess process;
        process.start(orvtest::buildPath(QStringLiteral("tests/orv_crashprobe")), {how});
        QVERIFY(orvtest::waitForEnd(process));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().endsWith("Fatal error, exiting\n"));
    }

    void normalEndIsUntouched()
    {
        QProcess process;
        process.start(orvtest::buildPath(QStringLiteral("tests/orv_crashprobe")), {QStringLiteral("none")});
        QVERIFY(orvtest::waitForEnd(process));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardError(), QByteArray());
    }
};

ORV_REGISTER_TEST(TestCrashHandler)
#include "tst_crashhandler.moc"

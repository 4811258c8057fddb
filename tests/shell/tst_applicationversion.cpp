/*
 * Checks how the application's version is reported, turned into a number and compared, and how the
 * compiler's build date is read. The number and compare tests are driven by the rows of their
 * _data() slots, which Qt Test runs first.
 */
#include "orvtest.h"

#include "applicationversion.h"

#include <QCoreApplication>
#include <QLocale>

class TestApplicationVersion : public QObject
{
    Q_OBJECT

private slots:
    void versionIsTheBuildsAndTheApplications()
    {
        // The expected text is a macro, so the test follows the project's version by itself.
        QCOMPARE(applicationVersion(), QStringLiteral(ORV_TEST_PROJECT_VERSION));
        // The display form ends in one blank.
        QCOMPARE(applicationDisplayVersion(), applicationVersion() + QLatin1Char(' '));
        QCOMPARE(applicationVersionNumber(), versionNumber(applicationVersion()));
        installApplicationVersion();
        QCOMPARE(QCoreApplication::applicationVersion(), applicationVersion());
    }

    // Each part weighs a hundred times the next: 2.7.1 gives 2 * 10000 + 7 * 100 + 1 = 20701.
    void number_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::newRow("2.7.1") << "2.7.1" << 20701;
        QTest::newRow("project") << "0.1.0" << 100;
        QTest::newRow("blanks and suffix") << "  2.7.1 beta" << 20701;
        // 10000 + 100 * 100 + 5 = 20005, the same number as 2.0.5 would give, so parts above 99
        // are not told apart.
        QTest::newRow("part above 99 runs over") << "1.100.5" << 20005;
        QTest::newRow("two parts") << "3.2" << 30200;
        QTest::newRow("empty") << "" << 0;
    }
    void number()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QCOMPARE(versionNumber(version), number);
    }

    void compare_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("patch newer") << "2.7.1" << "2.7.2" << -1;
        QTest::newRow("two-digit patch") << "2.7.1" << "2.7.10" << -1;
        QTest::newRow("same") << "2.7.1" << "2.7.1" << 0;
        // Parts compare as numbers: as text "10" would sort before "7".
        QTest::newRow("2.10.0 is newer, not older") << "2.7.1" << "2.10.0" << -1;
        QTest::newRow("older") << "2.7.1" << "2.6.9" << 1;
        QTest::newRow("missing part counts as 0") << "2.7" << "2.7.0" << 0;
        QTest::newRow("extra part") << "2.7.0" << "2.7.0.1" << -1;
        QTest::newRow("empty is oldest") << "0.1.0" << "" << 1;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int result = compareVersions(a, b);
        // Only the sign of the result counts, so reduce it to -1, 0 or 1 before comparing.
        QCOMPARE(result < 0 ? -1 : (result > 0 ? 1 : 0), sign);
    }

    // The compiler's month names are English whatever the user's language.
    void buildDateIgnoresLocale()
    {
        // A default-constructed QLocale holds the current default, which is put back at the end.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The compiler pads a one-digit day with a blank, hence the two blanks before the 4.
        QCOMPARE(parseCompilerDate(QStringLiteral("Mar  4 2026")), QDate(2026, 3, 4));
        QCOMPARE(parseCompilerDate(QStringLiteral("Dec 12 2026")), QDate(2026, 12, 12));
        QVERIFY(applicationBuildDate().isValid());
        QLocale::setDefault(saved);
    }
};

ORV_REGISTER_TEST(TestApplicationVersion)
#include "tst_applicationversion.moc"

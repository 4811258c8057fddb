#include "orvtest.h"
#include "testpaths.h"

#include "../database/fontdbfixture.h"
#include "adderrun.h"
#include "advancedfont.h"
#include "orvpaths.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

using adderrun::Result;
using namespace fontdbtest;

namespace {

const QString schemaQuery = QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");

QString fontTable() { return scrambleSqlString(QStringLiteral("font")); }
QString featureTable() { return scrambleSqlString(QStringLiteral("feature")); }

// The bytes of a vector's values, to compare their bits.
template<typename Vector>
QByteArray bytesOf(const Vector &vector)
{
    return QByteArray(reinterpret_cast<const char *>(vector.constData()), int(sizeof(vector.at(0))) * vector.size());
}

// The values a stored record may differ in from the analysed one.
QHash<QString, QString> withoutVolatile(QHash<QString, QString> values)
{
    for (const char *key : {"id", "added", "supported_subsets"})
        values.remove(QLatin1String(key));
    return values;
}

} // namespace

class TestFontAdderDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_storeSchema;
    int m_files = 0;

    QString newPath() { return m_dir.filePath(QStringLiteral("fonts%1.db").arg(++m_files)); }

    QString createdDatabase()
    {
        const QString path = newPath();
        const Result result = adderrun::run({"--createDatabase", "-d", path});
        return result.exitCode == 0 ? path : QString();
    }

    int fontRows(const QString &path) { return sqlite3(path, "SELECT COUNT(*) FROM " + fontTable()).toInt(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString storePath = m_dir.filePath(QStringLiteral("store.db"));
        { FontDatabase store(storePath); }
        m_storeSchema = sqlite3(storePath, schemaQuery);
        QVERIFY(m_storeSchema.contains(fontTable()));
    }

    // A created database is one the font store takes as its own: same tables,
    // names and types, so it creates nothing when it opens it.
    void tableCreation_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("hexName");
        QTest::addColumn<QString>("version");
        QTest::newRow("version given") << QStringList{"-v", "7"} << false << QStringLiteral("7");
        QTest::newRow("no version") << QStringList{} << false << QStringLiteral("0");
        QTest::newRow("name as hex path text") << QStringList{"-v", "3"} << true << QStringLiteral("3");
    }

    void tableCreation()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, hexName);
        QFETCH(QString, version);
        const QString path = newPath();
        const Result result = adderrun::run(QStringList{"--createDatabase", "-d", hexName ? orv::toHexString(path) : path}
                                            + options);
        QCOMPARE(result.out, "Creating database " + path.toLocal8Bit() + " (QSQLITE)....\nTables created\n");
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), version);
        QCOMPARE(sqlite3(path, schemaQuery), m_storeSchema);

        LogCapture log;
        FontDatabase store(path);
        QVERIFY(!log.contains(QStringLiteral("Executing:")));
        QCOMPARE(store.fontTableGateway()->count(), 0);
    }

    void tableCreationFailures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out");
        const QString missing = m_dir.filePath(QStringLiteral("missing/fonts.db"));
        QTest::newRow("folder that does not exist")
            << QStringList{"--createDatabase", "-d", missing}
            << "Creating database " + missing.toLocal8Bit() + " (QSQLITE)....\nFailed to open database\nExiting...\n";
        // This build has no MySQL driver, or no server to reach.
        QTest::newRow("mysql") << QStringList{"--createDatabase", "-d", "fonts", "-r", "mysql", "-u", "bob", "-p", "s3cret"}
                               << QByteArray("Creating database fonts (QMYSQL)....\nFailed to open database\nExiting...\n");
    }

    void tableCreationFailures()
    {
        QFETCH(QStringList, arguments);
        QTEST(adderrun::run(arguments).out, "out");

        // Even with the debug output on, the password never shows.
        const Result verbose = adderrun::run(arguments + QStringList{"--printStdErr"});
        QCOMPARE(verbose.exitCode, 1);
        QVERIFY(!verbose.out.contains("s3cret"));
        QVERIFY(!verbose.err.contains("s3cret"));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("missing"))));
    }

    // The rows of a real font read back through the store's own reader equal
    // the analysed record and vectors.
    void realFontReadsBack()
    {
        const QString path = createdDatabase();
        QVERIFY(!path.isEmpty());
        const QString font = orvtest::dejaVuSans();
        const qint64 start = QDateTime::currentSecsSinceEpoch();
        const Result first = adderrun::run({"-d", path, "-i", orv::toHexString(font), "--useReducedCharset"});
        QCOMPARE(first.out, QByteArray());
        QCOMPARE(first.err, QByteArray("Font inserted, id:1\n"));
        QCOMPARE(first.exitCode, 0);
        const Result second = adderrun::run({"-d", path, "-i", font, "--useReducedCharset", "-s", "65"});
        QCOMPARE(second.err, QByteArray("Font inserted, id:65\n"));
        QCOMPARE(second.exitCode, 0);
        const qint64 end = QDateTime::currentSecsSinceEpoch();

        vez::AdvancedFont analyser;
        int status = 0;
        QVERIFY(analyser.load(font, 0, font, &status, true, QByteArray(vez::ReducedCharacterSet)));
        const StaticFontPtr analysed = analyser.staticFont();

        // The store reads both rows as the record it writes itself from the
        // analysed one, and the vectors bit for bit.
        const auto database = QSharedPointer<FontDatabase>::create(path);
        RelationalFontRepositoryStrategy fonts(database);
        RelationalFeatureRepositoryStrategy features(database);
        const StaticFontPtr expected = fonts.font(fonts.addFont(analysed));
        QVERIFY(expected);
        for (int id : {1, 65}) {
            const StaticFontPtr stored = fonts.font(id);
            QVERIFY(stored);
            QCOMPARE(withoutVolatile(stored->columnValues()), withoutVolatile(expected->columnValues()));
            QCOMPARE(stored->supportedSubsets(), analysed->supportedSubsets());
            const qint64 added = stored->dateAdded().toSecsSinceEpoch(); // each run stamps its own time
            QVERIFY(added >= start && added <= end);
            QCOMPARE(stored->postScriptName(), QStringLiteral("DejaVuSans"));
            QCOMPARE(stored->fileName(), font);
            QCOMPARE(stored->fileHash(), analysed->fileHash());

            const FontFeaturesPtr vectors = features.features(id);
            QVERIFY(vectors);
            QCOMPARE(vectors->characters().size(), 11);
            for (const char c : QByteArray(vez::ReducedCharacterSet)) {
                const vez::GlyphFeatureVector *vector = analyser.getFeatures(ushort(uchar(c)));
                QVERIFY(vector);
                QCOMPARE(bytesOf(vectors->features(uchar(c))), bytesOf(*vector));
            }
        }
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT length(%1) FROM %2").arg(scrambleSqlString("featuredata"), featureTable())),
                 QStringLiteral("2695\n2695"));
    }

    void featuresOffWritesAnEmptyFeatureRow()
    {
        const QString path = createdDatabase();
        const Result result = adderrun::run({"-d", path, "-i", orvtest::dejaVuSans(), "--useReducedCharset", "-f", "no"});
        QCOMPARE(result.err, QByteArray("Font inserted, id:1\n"));
        QCOMPARE(result.exitCode, 0);
        const auto database = QSharedPointer<FontDatabase>::create(path);
        const FontFeaturesPtr vectors = RelationalFeatureRepositoryStrategy(database).features(1);
        QVERIFY(vectors);
        QVERIFY(vectors->characters().isEmpty());
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT typeof(%1), length(%1) FROM %2").arg(scrambleSqlString("featuredata"), featureTable())),
                 QStringLiteral("blob|0"));
    }

    // A stored face is found by its file and face index and is not analysed
    // again; another face is.
    void existenceCheck()
    {
        const QString path = createdDatabase();
        const QString font = orvtest::dejaVuSans();
        QCOMPARE(adderrun::run({"-d", path, "-i", font, "--useReducedCharset"}).exitCode, 0);
        QCOMPARE(fontRows(path), 1);

        const Result stored = adderrun::run({"--checkIfExists", "-d", path, "-i", orv::toHexString(font),
                                             "--useReducedCharset"});
        QCOMPARE(stored.out, QByteArray("Checking is font exists...Font is already in database... exiting...\n"));
        QCOMPARE(stored.err, QByteArray());
        QCOMPARE(stored.exitCode, 0);
        QCOMPARE(fontRows(path), 1);

        const Result other = adderrun::run({"--checkIfExists", "-d", path, "-i", orvtest::dejaVuSerif(),
                                            "--useReducedCharset"});
        QCOMPARE(other.out, QByteArray("Checking is font exists...Font is not found in database...\n"));
        QCOMPARE(other.err, QByteArray("Font inserted, id:2\n"));
        QCOMPARE(other.exitCode, 0);
        QCOMPARE(fontRows(path), 2);
    }

    // A failed insert is a failed run: exit code 1, with its message.
    void failedInsertEndsWithOne_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("fontRowsAfter");
        QTest::newRow("no tables") << QStringLiteral("none") << QByteArray("Inserting font in DB failed\n") << -1;
        QTest::newRow("layout without a column") << QStringLiteral("drop column") << QByteArray("Inserting font in DB failed\n") << 0;
        QTest::newRow("no feature table") << QStringLiteral("drop feature") << QByteArray("Inserting features in DB failed!\n") << 0;
        QTest::newRow("STDOUT in capitals is a database") << QStringLiteral("STDOUT") << QByteArray("Inserting font in DB failed\n")
                                                          << -1;
    }

    void failedInsertEndsWithOne()
    {
        QFETCH(QString, setup);
        QTemporaryDir workingDirectory;
        QString path;
        QString name;
        if (setup == QLatin1String("none")) {
            path = name = newPath();
        } else if (setup == QLatin1String("STDOUT")) {
            name = QStringLiteral("STDOUT");
            path = workingDirectory.filePath(name);
        } else {
            path = name = createdDatabase();
            const QString sql = setup == QLatin1String("drop column")
                ? QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(fontTable(), scrambleSqlString("online_source"))
                : QStringLiteral("DROP TABLE %1").arg(featureTable());
            bool ok = false;
            sqlite3(path, sql, &ok);
            QVERIFY(ok);
        }
        const Result result = adderrun::run({"-d", name, "-i", orvtest::dejaVuSans(), "--useReducedCharset"}, 60000,
                                            workingDirectory.path());
        QCOMPARE(result.out, QByteArray());
        QTEST(result.err, "err");
        QCOMPARE(result.exitCode, 1);
        QVERIFY(QFileInfo::exists(path));
        bool ok = false;
        const QString rows = sqlite3(path, "SELECT COUNT(*) FROM " + fontTable(), &ok);
        QTEST(ok ? rows.toInt() : -1, "fontRowsAfter");
    }
};

ORV_REGISTER_TEST(TestFontAdderDatabase)
#include "tst_fontadderdatabase.moc"

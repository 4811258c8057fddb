#include "orvtest.h"

#include "adderdatabase.h"
#include "fontdbfixture.h"
#include "orvfilehash.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "testpaths.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>

using namespace fontdbtest;

namespace {

const QString connectionName = QStringLiteral("adder-test");

// A record with a value in every kind of column: text with characters the
// value scramble leaves alone, flags, dates, numbers, a subset list.
StaticFontPtr analysedFont(const QString &path)
{
    StaticFontPtr font = makeFont(path, 0);
    font->setOriginalFileName(path);
    font->setFileHash(orv::computeFileHash(path));
    font->setFamilyName(QStringLiteral("Déjà Vu | Sans ü €"));
    font->setStyleName(QStringLiteral("Book"));
    font->setPostScriptName(QStringLiteral("DejaVuSans"));
    font->setBold(true);
    font->setVersion(QStringLiteral("Version 2.37"));
    font->setOtherInfo2(QStringLiteral("Modern,Serif"));
    font->setDateAdded(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    font->setSupportedSubsets({0, 3, 17});
    font->setHwi(123);
    font->setItalicAngle(-12);
    font->setSmartChoiceAll(81);
    font->setLatinMetricsCorrection(QStringLiteral("1.0000E+00;-1.0000E+00;2.5000E-01"));
    return font;
}

QVector<float> vector61(float base)
{
    QVector<float> values(61);
    for (int i = 0; i < 61; ++i)
        values[i] = base + float(i) / 8;
    return values;
}

// The subsets' text follows the set's order, which two equal sets need not share.
QHash<QString, QString> withoutSubsets(QHash<QString, QString> values)
{
    values.remove(QStringLiteral("supported_subsets"));
    return values;
}

quint32 bitsOf(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

class TestAdderDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_files = 0;

    // A new database file, opened on the test's connection.
    QSqlDatabase openNew(bool withTables = true)
    {
        const QString path = m_dir.filePath(QStringLiteral("db%1.db").arg(++m_files));
        QSqlDatabase db = vez::addAdderConnection(connectionName, QStringLiteral("QSQLITE"), path,
                                                  QString(), QString());
        if (db.open() && withTables)
            vez::createTablesInDB(db);
        return db;
    }

    int rowCount(QSqlDatabase db, const char *table)
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + scrambleSqlString(QString::fromLatin1(table)))
            || !query.next())
            return -1;
        return query.value(0).toInt();
    }

private slots:
    void cleanup()
    {
        QSqlDatabase::database(connectionName, false).close();
    }

    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(connectionName);
    }

    // The tables are the font store's own: the same statements, so the same
    // scrambled names and declared types as a file the store made itself.
    void createdTablesAreTheStoresOwn()
    {
        QSqlDatabase db = openNew(false);
        QVERIFY(db.isOpen());
        QVERIFY(vez::createTablesInDB(db));
        QVERIFY(vez::setUserVersionInDB(db, 7));
        const QString path = db.databaseName();
        db.close();

        const QString storePath = m_dir.filePath(QStringLiteral("store.db"));
        { FontDatabase store(storePath); }
        const QString schema = QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name");
        QCOMPARE(sqlite3(path, schema), sqlite3(storePath, schema));
        QCOMPARE(sqlite3(path, QStringLiteral("PRAGMA user_version")), QStringLiteral("7"));

        // Running them again on the same file changes nothing.
        QVERIFY(db.open());
        QVERIFY(vez::createTablesInDB(db));
        db.close();
        QCOMPARE(sqlite3(path, schema), sqlite3(storePath, schema));
    }

    void failedStatementIsReported()
    {
        QSqlDatabase db = openNew(false);
        QSqlQuery query(db);
        // A table of the font's name but another layout: its index statement fails.
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE %1 (x INTEGER)").arg(scrambleSqlString("font"))));
        query.finish();
        LogCapture log;
        QVERIFY(!vez::createTablesInDB(db));
        QVERIFY(log.contains(QStringLiteral("E_1_Failed to execute the SQL!!!")));
        // The statements after the failing one still ran.
        QCOMPARE(rowCount(db, "feature"), 0);
    }

    // What the analysis program writes reads back through the store's own
    // reader as the record it came from.
    void fontRowReadsBack_data()
    {
        QTest::addColumn<int>("startId");
        QTest::newRow("database assigns the id") << -1;
        QTest::newRow("start id given") << 65;
    }

    void fontRowReadsBack()
    {
        QFETCH(int, startId);
        const StaticFontPtr font = analysedFont(orvtest::dejaVuSans());
        QHash<QString, QString> values = font->columnValues();
        QCOMPARE(values.size(), 51);
        if (startId == -1)
            values.remove(QStringLiteral("id"));
        else
            values.insert(QStringLiteral("id"), QString::number(startId));

        QSqlDatabase db = openNew();
        const int id = vez::insertFontMetadataIntoDB(db, values);
        QCOMPARE(id, startId == -1 ? 1 : startId);
        const QString path = db.databaseName();
        db.close();

        // Read by the store, the row equals one the store wrote itself from
        // the same record, and carries the record's values.
        RelationalFontRepositoryStrategy store(QSharedPointer<FontDatabase>::create(path));
        const int storeId = store.addFont(analysedFont(orvtest::dejaVuSans()));
        QVERIFY(storeId > 0);
        const StaticFontPtr stored = store.font(id);
        const StaticFontPtr expected = store.font(storeId);
        QVERIFY(stored && expected);
        QCOMPARE(stored->id(), id);
        expected->setId(id);
        QCOMPARE(withoutSubsets(stored->columnValues()), withoutSubsets(expected->columnValues()));
        QCOMPARE(stored->supportedSubsets(), font->supportedSubsets());
        QCOMPARE(stored->familyName(), font->familyName());
        QCOMPARE(stored->fileHash(), font->fileHash());
        QCOMPARE(stored->dateAdded(), font->dateAdded());
        QCOMPARE(stored->latinMetricsCorrection(), font->latinMetricsCorrection());
        QCOMPARE(stored->italicAngle(), -12);
        QVERIFY(stored->isBold());
        // Text is stored scrambled, never in the clear.
        QVERIFY(!sqlite3(path, QStringLiteral("SELECT * FROM ") + scrambleSqlString("font")).contains("Book"));
    }

    void fontRowFailures_data()
    {
        QTest::addColumn<bool>("tables");
        QTest::addColumn<QString>("extraKey");
        QTest::newRow("no tables") << false << QString();
        QTest::newRow("key that is no column") << true << QStringLiteral("bogus");
        QTest::newRow("key that would change the statement") << true << QStringLiteral("id) select 1 --");
    }

    void fontRowFailures()
    {
        QFETCH(bool, tables);
        QFETCH(QString, extraKey);
        QHash<QString, QString> values = analysedFont(orvtest::dejaVuSans())->columnValues();
        values.remove(QStringLiteral("id"));
        if (!extraKey.isEmpty())
            values.insert(extraKey, QStringLiteral("1"));
        QSqlDatabase db = openNew(tables);
        QCOMPARE(vez::insertFontMetadataIntoDB(db, values), -1);
        QCOMPARE(rowCount(db, "font"), tables ? 0 : -1);
    }

    // The face index is an integer column: a stored face is found by its file
    // and index, another index or file is not.
    void storedFaceIsFound()
    {
        QSqlDatabase db = openNew();
        QHash<QString, QString> values = analysedFont(orvtest::dejaVuSans())->columnValues();
        values.remove(QStringLiteral("id"));
        values.insert(QStringLiteral("face_index"), QStringLiteral("2"));
        QVERIFY(vez::insertFontMetadataIntoDB(db, values) > 0);

        QVERIFY(vez::fontExistsInDB(orvtest::dejaVuSans(), 2, db));
        QVERIFY(!vez::fontExistsInDB(orvtest::dejaVuSans(), 0, db));
        QVERIFY(!vez::fontExistsInDB(orvtest::dejaVuSerif(), 2, db));
        QVERIFY(!vez::fontExistsInDB(m_dir.filePath(QStringLiteral("missing.ttf")), 2, db));
        db.close();

        QSqlDatabase empty = openNew(false);
        QVERIFY(!vez::fontExistsInDB(orvtest::dejaVuSans(), 2, empty));
    }

    // One 245-byte record per character: its low code byte, then 61
    // little-endian floats; special values keep their bits.
    void featureRowReadsBack()
    {
        vez::AdderFeatureTable features;
        const QByteArray codes("QhltGMJKaWf");
        for (int i = 0; i < codes.size(); ++i)
            features.insert(ushort(uchar(codes.at(i))), vector61(float(i)));
        features[ushort('Q')][0] = std::numeric_limits<float>::max();
        features[ushort('h')][1] = std::nanf("");
        features.insert(0x2603, vector61(-1)); // above Latin-1: only its low byte is kept
        features.insert(ushort('x'), QVector<float>{1.5f, 2.5f}); // short: the rest stays zero

        QSqlDatabase db = openNew();
        QVERIFY(vez::insertFontFeaturesIntoDB(features, 42, db));
        const QString path = db.databaseName();
        db.close();
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT %1, length(%2) FROM %3")
                                   .arg(scrambleSqlString("character"), scrambleSqlString("featuredata"),
                                        scrambleSqlString("feature"))),
                 QStringLiteral("0|%1").arg(13 * 245));

        RelationalFeatureRepositoryStrategy store(QSharedPointer<FontDatabase>::create(path));
        const FontFeaturesPtr stored = store.features(42);
        QVERIFY(stored);
        QCOMPARE(stored->characters().size(), 13);
        for (auto it = features.cbegin(); it != features.cend(); ++it) {
            QVector<int> expected(61, 0);
            for (int i = 0; i < it.value().size(); ++i)
                expected[i] = int(bitsOf(it.value().at(i)));
            QCOMPARE(stored->features(it.key() & 0xff), expected);
        }
    }

    // With feature computation off the row is still written, empty.
    void emptyFeatureTableWritesAnEmptyBlob()
    {
        QSqlDatabase db = openNew();
        QVERIFY(vez::insertFontFeaturesIntoDB({}, 3, db));
        const QString path = db.databaseName();
        db.close();
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT typeof(%1), length(%1) FROM %2")
                                   .arg(scrambleSqlString("featuredata"), scrambleSqlString("feature"))),
                 QStringLiteral("blob|0"));
    }

    void featureRowWithoutTableFails()
    {
        QSqlDatabase db = openNew(false);
        LogCapture log;
        QVERIFY(!vez::insertFontFeaturesIntoDB({{ushort('a'), vector61(0)}}, 5, db));
        QVERIFY(log.contains(QStringLiteral("Failed to add features for font id 5")));
    }
};

ORV_REGISTER_TEST(TestAdderDatabase)
#include "tst_adderdatabase.moc"

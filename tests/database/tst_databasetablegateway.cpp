/*
 * Writes font and feature rows through the table gateways of a FontDatabase and checks them from
 * two sides: read back through the gateway, and looked up in the file itself with the sqlite3()
 * helper, where names and texts are scrambled. Rows travel as record lists whose cursor has to
 * stand on a row before a value is read. Each test starts with an empty file, so the expected ids
 * count from 1. Failures are provoked with triggers, a held lock or a dropped table, and are then
 * looked for in the return values and the captured log.
 */
#include "orvtest.h"

#include "fontdbfixture.h"
#include "fontfeatures.h"
#include "scramblers.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

using namespace fontdbtest;

namespace {

using FeatureColumn = FontDatabase::FeatureTableColumn;

// Rows of the feature table with a blob each.
class BlobRows : public RecordReadStrategyInterface<FeatureColumn>
{
public:
    explicit BlobRows(QList<QPair<int, QByteArray>> rows) : m_rows(std::move(rows)) {}
    QVariant value(int row, FeatureColumn column) const override
    {
        // The character is 0 for each row, so a row is told apart by its font id and blob.
        switch (column) {
        case FontDatabase::font_id: return m_rows.at(row).first;
        case FontDatabase::character: return 0;
        case FontDatabase::featuredata: return m_rows.at(row).second;
        }
        // Reached for a column number outside the three cases, which valueAt() can produce with
        // its cast.
        return QVariant();
    }
    // The index is cast straight to the enum, so it agrees with the order of columns() as long as
    // the enumerators count 0, 1, 2 in that order.
    QVariant valueAt(int row, int index) const override { return value(row, FeatureColumn(index)); }
    int rowCount() const override { return m_rows.size(); }
    int columnCount() const override { return 3; }
    QList<FeatureColumn> columns() const override
    {
        return {FontDatabase::font_id, FontDatabase::character, FontDatabase::featuredata};
    }

private:
    QList<QPair<int, QByteArray>> m_rows;
};

// Gives the scrambled name under which the file knows a column. The tests use it for table names
// too, as both are scrambled the same way.
QString column(const char *plain)
{
    return scrambleSqlString(QString::fromLatin1(plain));
}

// Makes an SQL text literal by doubling inner quotes: it's becomes 'it''s'. The scrambled markers
// need this, since their characters are not known beforehand. The copy is there because replace()
// changes the string it is called on.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// Turns the ids of an insert into plain ints. An invalid id, the sign of a row that was not
// stored, becomes -1, so one list comparison checks good and refused rows together.
QList<int> intIds(const QList<QVariant> &ids)
{
    QList<int> result;
    for (const QVariant &id : ids)
        result.append(id.isValid() ? id.toInt() : -1);
    return result;
}

// The default argument is evaluated at each call, so calls without a root do not share one. A root
// that is passed in gets the children added and is handed back.
SearchCriteriaPtr rootOf(const QList<SearchCriteriaPtr> &children,
                         SearchCriteriaPtr root = SearchCriteria::create())
{
    for (const SearchCriteriaPtr &child : children)
        root->addChild(child);
    return root;
}

PropertyMappedCriteria criteriaOf(const QList<SearchCriteriaPtr> &children)
{
    return PropertyMappedCriteria(rootOf(children), propertyMap());
}

// Needs a list that holds the file_name column. It moves the list's own cursor and leaves it on
// the last row. The names are sorted because a select without an order promises none.
QStringList fileNames(const RecordList<Column> &list)
{
    QStringList names;
    for (int row = 0; row < list.rowCount(); ++row) {
        list.cursor->row = row;
        names.append(list.cursor->value(FontDatabase::file_name).toString());
    }
    names.sort();
    return names;
}

} // namespace

// Qt Test runs the private slots, with init() before and cleanup() after each test function and
// each row of a _data function. Tests can therefore change or even break the database without
// touching the next one.
class TestDatabaseTableGateway : public QObject
{
    Q_OBJECT

private:
    // Declared before m_database and so destroyed after it: the directory is removed when the
    // database is already gone.
    QTemporaryDir m_dir;
    QString m_path;
    QScopedPointer<FontDatabase> m_database;

    // Looked up at each call, because init() replaces m_database.
    FontDatabase::FontGateway *gateway() const { return m_database->fontTableGateway(); }

    // Inserts one font per file name and returns the ids. The face index is the position in the
    // list, since fonts.size() is read before the append: the first file gets 0, the third gets 2.
    // Several tests select by these numbers.
    QList<int> insertFiles(const QStringList &files)
    {
        QList<StaticFontPtr> fonts;
        for (const QString &file : files)
            fonts.append(makeFont(file, fonts.size()));
        return intIds(gateway()->insert(fontRecords(fonts, insertMap())));
    }

private slots:
    void init()
    {
        // The counter lives as long as the program, so each run of a test or data row gets its own
        // file: vez1.db, vez2.db and so on.
        static int n = 0;
        m_path = m_dir.filePath(QStringLiteral("vez%1.db").arg(++n));
        m_database.reset(new FontDatabase(m_path));
    }

    // init() builds the new database before reset() drops the old one; dropping it here keeps two
    // from being open at once.
    void cleanup() { m_database.reset(); }

    // Fills one font with values that are easily damaged (accents, quotes, a semicolon, a negative
    // number, dates beyond 32 bits), then compares the row read by the gateway and the raw
    // contents of the file.
    void recordRoundTrip()
    {
        StaticFontPtr font(new vez::StaticFont);
        font->setFileName(QStringLiteral("/home/ü/Fonts/Café Sans.ttf"));
        font->setOriginalFileName(QStringLiteral("C:\\Fonts\\café.ttf"));
        font->setActivityType(2);
        font->setFamilyName(QStringLiteral("Café Sans 漢字"));
        font->setStyleName(QStringLiteral("Gras Ïtalique"));
        font->setFullName(QStringLiteral("Café Sans, \"Bold\"; it's ok"));
        font->setBold(true);
        font->setPurchased(true);
        font->setVendorUrl(QUrl(QStringLiteral("https://example.org/ä?x=1&y=2")));
        // Too large for a signed 32-bit number: cut to 32 bits it would turn into -192522496.
        font->setDateAdded(QDateTime::fromSecsSinceEpoch(4102444800LL, Qt::UTC)); // 2100
        // One more than 2147483647, the largest signed 32-bit value, so this is the first second
        // that such a counter loses.
        font->setDateLastUsed(QDateTime::fromSecsSinceEpoch(2147483648LL, Qt::UTC)); // just past 2038
        font->setDateDownloaded(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        font->setDateActivated(QDateTime()); // unknown
        font->setStyleField(200);
        font->setSerifStyle(7);
        font->setHwe(-3);
        // Contains 0 so that a subset number that looks like "nothing" is seen to survive.
        font->setSupportedSubsets({7, 0, 3});
        font->setFileHash(QStringLiteral("0123456789abcdef"));
        font->setLatinMetricsCorrection(QStringLiteral("1.0000E+00;-1;-1"));
        font->setFaceIndex(2);
        font->setOnlineId(123456);

        const QList<int> ids = intIds(gateway()->insert(fontRecords({font}, insertMap())));
        QCOMPARE(ids, QList<int>{1});
        const RecordList<Column> list = gateway()->selectWhereEquals(1);
        QCOMPARE(list.rowCount(), 1);
        // Without a column list the select gives 63 columns. The number has to follow when the set
        // of columns changes.
        QCOMPARE(list.columns().size(), 63);
        // A fresh cursor stands on the first row, so a result of one row can be read without
        // setting the row. The reference is good while list lives.
        const RecordCursor<Column> &row = *list.cursor;
        QCOMPARE(row.value(FontDatabase::file_name).toString(), font->fileName());
        QCOMPARE(row.value(FontDatabase::original_file_name).toString(), font->originalFileName());
        QCOMPARE(row.value(FontDatabase::face_name).toString(), font->familyName());
        QCOMPARE(row.value(FontDatabase::style).toString(), font->styleName());
        QCOMPARE(row.value(FontDatabase::full_name).toString(), font->fullName());
        QCOMPARE(row.value(FontDatabase::vendor_url).toString(), font->vendorUrl().toString());
        // The font had activity type 2, yet "0" comes back. The raw select below finds 0 in the
        // file as well, so the value is dropped on writing, not on reading.
        QCOMPARE(row.value(FontDatabase::active).toString(), QStringLiteral("0"));
        QCOMPARE(row.value(FontDatabase::bold), QVariant(true));
        QCOMPARE(row.value(FontDatabase::italic), QVariant(false));
        QCOMPARE(row.value(FontDatabase::is_purchased), QVariant(true));
        QCOMPARE(row.value(FontDatabase::added).toDateTime().toSecsSinceEpoch(), 4102444800LL);
        QCOMPARE(row.value(FontDatabase::used).toDateTime().toSecsSinceEpoch(), 2147483648LL);
        // After reading, the epoch itself and an unknown date are the same: both this column and
        // activated give 0 seconds.
        QCOMPARE(row.value(FontDatabase::downloaded).toDateTime().toSecsSinceEpoch(), 0LL);
        QCOMPARE(row.value(FontDatabase::activated).toDateTime().toSecsSinceEpoch(), 0LL);
        QCOMPARE(row.value(FontDatabase::style_field).toInt(), 200);
        QCOMPARE(row.value(FontDatabase::serif_style).toInt(), 7);
        QCOMPARE(row.value(FontDatabase::hwe).toInt(), -3);
        // Compared as a set, since the order in which the numbers were given does not count.
        QCOMPARE(row.value(FontDatabase::supported_subsets).value<QSet<int>>(), (QSet<int>{0, 3, 7}));
        QCOMPARE(row.value(FontDatabase::filehash).toString(), font->fileHash());
        QCOMPARE(row.value(FontDatabase::latin_metrics_correction).toString(), font->latinMetricsCorrection());
        // The face index went in as a number and comes back as text.
        QCOMPARE(row.value(FontDatabase::face_index).toString(), QStringLiteral("2"));
        QCOMPARE(row.value(FontDatabase::online_id).toInt(), 123456);

        // What the file holds: scrambled text, integers where exempt, NULL where vacant.
        const QString table = column("font");
        // One arg() call with seven texts replaces the markers in a single pass, so a percent sign
        // in a scrambled name cannot be taken for another marker. The conversion gives style_field
        // as text, but the file holds an integer, as SQLite does for number-like text in a column
        // of integer affinity.
        QCOMPARE(sqlite3(m_path, QStringLiteral("SELECT typeof(%1), typeof(%2), typeof(%3), typeof(%4), %5, typeof(%6), %6 FROM %7")
                                     .arg(column("file_name"), column("added"), column("downloaded"), column("mono"),
                                          column("active"), column("style_field"), table)),
                 QStringLiteral("text|text|text|null|0|integer|200"));
        // A date is stored as its seconds since 1970 in decimal digits, and those digits are
        // scrambled like other text.
        QCOMPARE(sqlite3(m_path, QStringLiteral("SELECT %1 FROM %2").arg(column("added"), table)),
                 scrambleValueString(QStringLiteral("4102444800")));
        // A date of 0 seconds leaves an empty text: typeof above says text and not null, but there
        // are no digits to select.
        QCOMPARE(sqlite3(m_path, QStringLiteral("SELECT %1 FROM %2").arg(column("downloaded"), table)), QString());
        const QString storedName = sqlite3(m_path, QStringLiteral("SELECT %1 FROM %2").arg(column("face_name"), table));
        QVERIFY(storedName != font->familyName());
        // Scrambling changes the name but keeps its length in UTF-8 bytes, and é stays where it
        // was, at index 3 of "Café Sans". Letters outside ASCII must not be split into bytes and
        // changed one by one.
        QCOMPARE(storedName.toUtf8().size(), font->familyName().toUtf8().size());
        QCOMPARE(storedName.indexOf(QStringLiteral("é")), font->familyName().indexOf(QStringLiteral("é")));
    }

    // Each row gives a column, the value written and the value expected after reading, which
    // differs where the stored form loses something. The column travels as an int and is cast back
    // in the test.
    void columnValueConversions_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("readBack");

        // The style field keeps the low byte: 300 - 256 = 44.
        QTest::newRow("style field above a byte") << int(FontDatabase::style_field) << QVariant(300) << QVariant(44);
        QTest::newRow("empty subsets") << int(FontDatabase::supported_subsets) << QVariant::fromValue(QSet<int>()) << QVariant::fromValue(QSet<int>());
        QTest::newRow("subsets") << int(FontDatabase::supported_subsets) << QVariant::fromValue(QSet<int>{5, 3}) << QVariant::fromValue(QSet<int>{3, 5});
        QTest::newRow("epoch") << int(FontDatabase::last_seen) << QVariant(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)) << QVariant(QDateTime::fromSecsSinceEpoch(0));
        // An invalid date is expected back as the epoch, just like the row above it.
        QTest::newRow("invalid date") << int(FontDatabase::last_seen) << QVariant(QDateTime()) << QVariant(QDateTime::fromSecsSinceEpoch(0));
        QTest::newRow("year 3000") << int(FontDatabase::activated) << QVariant(QDateTime::fromSecsSinceEpoch(32503680000LL, Qt::UTC)) << QVariant(QDateTime::fromSecsSinceEpoch(32503680000LL));
        QTest::newRow("flag") << int(FontDatabase::deleted) << QVariant(true) << QVariant(true);
        QTest::newRow("active") << int(FontDatabase::active) << QVariant(1) << QVariant(QStringLiteral("0"));
        QTest::newRow("text") << int(FontDatabase::description) << QVariant(QStringLiteral("Ωmega, 100% «ok» ()[]")) << QVariant(QStringLiteral("Ωmega, 100% «ok» ()[]"));
        QTest::newRow("empty text") << int(FontDatabase::trademark) << QVariant(QString()) << QVariant(QString());
    }

    // The stored form read back as the result reader hands it on: as text.
    void columnValueConversions()
    {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(QVariant, readBack);
        // The conversion is tested without the gateway: the outer strategy scrambles what the
        // inner one has turned into a storable value, and leaves the columns of the exempt set
        // alone.
        auto strategy = QSharedPointer<EncryptedTransformationStrategy<Column>>::create(
            QSharedPointer<FontSerializedTransformationStrategy>::create(), FontDatabase::fontExemptColumnSet());
        const QVariant stored = strategy->toDatabase(Column(column), value);
        // An exempt column has to come out as an int, except style_field, which comes out as text.
        // The remaining columns must be text, since scrambling works on text.
        if (FontDatabase::fontExemptColumnSet().contains(Column(column)))
            QCOMPARE(stored.userType(), column == FontDatabase::style_field ? int(QMetaType::QString) : int(QMetaType::Int));
        else
            QCOMPARE(stored.userType(), int(QMetaType::QString));
        const QVariant read = strategy->fromDatabase(Column(column), QVariant(stored.toString()));
        // Dates are compared by their seconds, so the time zone they carry has no influence. Sets
        // are taken out of the QVariant so that their own equality decides.
        if (readBack.userType() == QMetaType::QDateTime)
            QCOMPARE(read.toDateTime().toSecsSinceEpoch(), readBack.toDateTime().toSecsSinceEpoch());
        else if (SearchCriteria::isIntSet(readBack))
            QCOMPARE(read.value<QSet<int>>(), readBack.value<QSet<int>>());
        else
            QCOMPARE(read, readBack);
        // transformQuery() scrambles a name and transformName() undoes it, so the pair must give
        // the name back.
        QCOMPARE(strategy->transformName(strategy->transformQuery(QStringLiteral("file_name"))), QStringLiteral("file_name"));
        // The id passes through as the number it is; the scrambling leaves it alone.
        QCOMPARE(strategy->toDatabase(FontDatabase::id, 5), QVariant(5));
    }

    void blobsStayByteIdentical()
    {
        // 2695 bytes, the size of a feature blob with eleven records of 245 bytes.
        QByteArray blob(245 * 11, '\0');
        for (int i = 0; i < blob.size(); ++i)
            blob[i] = char(QRandomGenerator::global()->bounded(256));
        // Two bytes that do not survive being handled as text are set on purpose: 0 ends a C
        // string, and 0xFF never occurs in valid UTF-8. The rest is random.
        blob[0] = '\0';
        blob[1] = '\xFF';
        auto gateway = m_database->featureTableGateway();
        // The second row has no data; it still has to get an id, which makes two.
        const RecordList<FeatureColumn> rows(QSharedPointer<BlobRows>::create(QList<QPair<int, QByteArray>>{{7, blob}, {8, QByteArray()}}));
        QCOMPARE(gateway->insert(rows).size(), 2);
        const RecordList<FeatureColumn> read = gateway->selectWhereEquals(7);
        QCOMPARE(read.rowCount(), 1);
        const QVariant value = read.cursor->value(FontDatabase::featuredata);
        QCOMPARE(value.userType(), int(QMetaType::QByteArray));
        QCOMPARE(value.toByteArray(), blob);
        // hex() in SQLite writes capital letters and toHex() small ones, hence toUpper(). The
        // typeof column shows that the value was bound as a blob and not as text.
        QCOMPARE(sqlite3(m_path, QStringLiteral("SELECT hex(%1), typeof(%1) FROM %2 WHERE %3 = 7")
                                     .arg(column("featuredata"), column("feature"), column("font_id"))),
                 QString::fromLatin1(blob.toHex().toUpper()) + QStringLiteral("|blob"));
    }

    void selectColumnsAndIds()
    {
        QCOMPARE(insertFiles({"/f/a.ttf", "/f/b.ttf", "/f/c.ttf"}), (QList<int>{1, 2, 3}));
        const RecordList<Column> list = gateway()->select({FontDatabase::file_name, FontDatabase::face_index});
        // The columns come back in the order asked for, and valueAt() below counts in that order:
        // index 1 is the face index.
        QCOMPARE(list.columns(), (QList<Column>{FontDatabase::file_name, FontDatabase::face_index}));
        QCOMPARE(list.rowCount(), 3);
        list.cursor->row = 2;
        QCOMPARE(list.cursor->value(FontDatabase::file_name).toString(), QStringLiteral("/f/c.ttf"));
        QCOMPARE(list.cursor->valueAt(1), QVariant(QStringLiteral("2")));

        // The third argument turns the order round and the fourth limits the rows: of the ids 1,
        // 2, 3 this gives 3 and 2, with the cursor on 3.
        const RecordList<Column> ordered = gateway()->select({FontDatabase::id}, FontDatabase::id, true, 2);
        QCOMPARE(ordered.rowCount(), 2);
        QCOMPARE(ordered.cursor->value(FontDatabase::id).toInt(), 3);

        QCOMPARE(gateway()->selectWhereEquals(2).rowCount(), 1);
        // The value is bound, never part of the statement.
        QCOMPARE(gateway()->selectWhereEquals(QStringLiteral("1 OR 1=1")).rowCount(), 0);
        QCOMPARE(gateway()->count(), 3);
    }

    // The criteria run against three files with ids 1 to 3 and face indexes 0 to 2. Tests for
    // equality work on scrambled columns too, because the same text gives the same stored form.
    void selectMatching_data()
    {
        QTest::addColumn<SearchCriteriaPtr>("criteria");
        QTest::addColumn<QStringList>("expected");

        const QStringList all{"/f/a.ttf", "/f/b.ttf", "/f/c.ttf"};
        QTest::newRow("empty root") << rootOf({}) << all;
        QTest::newRow("equal file name") << rootOf({SearchCriteria::createEqual("fileName", "/f/b.ttf")}) << QStringList{"/f/b.ttf"};
        QTest::newRow("not equal") << rootOf({SearchCriteria::createNotEqual("fileName", "/f/b.ttf")}) << QStringList{"/f/a.ttf", "/f/c.ttf"};
        // Id 9 does not exist and is passed over without spoiling the other two.
        QTest::newRow("in ids") << rootOf({SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{1, 3, 9}))}) << QStringList{"/f/a.ttf", "/f/c.ttf"};
        // An empty list matches no row. It must neither fail nor act like a missing condition,
        // which would give all three files.
        QTest::newRow("in nothing") << rootOf({SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{}))}) << QStringList{};
        QTest::newRow("in texts") << rootOf({SearchCriteria::createIn("fileName", QStringList{"/f/a.ttf", "/f/x.ttf"})}) << QStringList{"/f/a.ttf"};
        // At least 1 and less than 2 leaves face index 1, the second file.
        QTest::newRow("and") << rootOf({SearchCriteria::createGreaterOrEqual("faceIndex", 1), SearchCriteria::createLess("faceIndex", 2)}) << QStringList{"/f/b.ttf"};
        QTest::newRow("greater") << rootOf({SearchCriteria::createGreater("id", 1), SearchCriteria::createEqual("format", "ttf")}) << QStringList{"/f/b.ttf", "/f/c.ttf"};
        // An "or" with a single child is the same as the child, so it can be translated. With two
        // children it is refused, as the next test shows.
        QTest::newRow("or root with one child") << rootOf({SearchCriteria::createEqual("faceIndex", 0)}, SearchCriteria::createOr()) << QStringList{"/f/a.ttf"};
        // A search for a part of the value works here, while on the scrambled file name it is
        // refused.
        QTest::newRow("contains on an integer column") << rootOf({SearchCriteria::createContains("faceIndex", "2", Qt::CaseSensitive)}) << QStringList{"/f/c.ttf"};
    }

    void selectMatching()
    {
        QFETCH(SearchCriteriaPtr, criteria);
        QFETCH(QStringList, expected);
        insertFiles({"/f/a.ttf", "/f/b.ttf", "/f/c.ttf"});
        // Started after the insert, so that only messages of the select are captured.
        LogCapture log;
        const RecordList<Column> list = gateway()->selectMatching(PropertyMappedCriteria(criteria, propertyMap()), {FontDatabase::file_name});
        QVERIFY2(!log.contains(QStringLiteral("E_1_")), qPrintable(log.lines().join('\n')));
        // A source is there even when no row matched. This is what tells an empty result from a
        // refused query, which has 0 rows as well.
        QVERIFY(list.source);
        QCOMPARE(fileNames(list), expected);
    }

    void untranslatableCriteriaAreRefused_data()
    {
        QTest::addColumn<SearchCriteriaPtr>("criteria");

        QTest::newRow("group child") << rootOf({SearchCriteria::createOr()});
        // The property map has no column for this property.
        QTest::newRow("unmapped property") << rootOf({SearchCriteria::createEqual("isHidden", true)});
        QTest::newRow("or of two") << rootOf({SearchCriteria::createEqual("faceIndex", 0), SearchCriteria::createEqual("faceIndex", 1)}, SearchCriteria::createOr());
        // A part of a text cannot be looked for in its scrambled form, nor can its beginning in
        // the next row, so the gateway has to refuse instead of returning wrong rows.
        QTest::newRow("contains on scrambled text") << rootOf({SearchCriteria::createContains("fileName", "b", Qt::CaseInsensitive)});
        QTest::newRow("starts with on scrambled text") << rootOf({SearchCriteria::createStartsWith("familyName", "Fam", Qt::CaseSensitive)});
        QTest::newRow("contains all subsets") << rootOf({SearchCriteria::createContainsAll("supportedSubsets", {1})});
        // In LIKE a percent sign stands for any text, so passing it on would match each face index
        // instead of the sign itself.
        QTest::newRow("like wildcard") << rootOf({SearchCriteria::createContains("faceIndex", "%", Qt::CaseSensitive)});
    }

    void untranslatableCriteriaAreRefused()
    {
        QFETCH(SearchCriteriaPtr, criteria);
        insertFiles({"/f/a.ttf", "/f/b.ttf"});
        LogCapture log;
        const RecordList<Column> list = gateway()->selectMatching(PropertyMappedCriteria(criteria, propertyMap()));
        // The missing source is the sign of refusal; the row count alone would look like a search
        // without matches.
        QVERIFY(!list.source);
        QCOMPARE(list.rowCount(), 0);
        QVERIFY(log.contains(QStringLiteral("E_1_Search criteria cannot be translated to SQL")));
    }

    void updateAndRemove()
    {
        insertFiles({"/f/a.ttf", "/f/b.ttf", "/f/c.ttf"});
        QList<StaticFontPtr> fonts;
        for (int id : {1, 3}) {
            StaticFontPtr font = makeFont(QStringLiteral("/g/%1.ttf").arg(id));
            // An update finds its row by the id carried in the record, so the ids 1 and 3 have to
            // be set by hand on these new fonts.
            font->setId(id);
            font->setFamilyName(QStringLiteral("Neu %1").arg(id));
            fonts.append(font);
        }
        QVERIFY(gateway()->update(fontRecords(fonts, propertyMap())));
        // The row with id 2 was not in the update and keeps its name.
        QCOMPARE(fileNames(gateway()->select()), (QStringList{"/f/b.ttf", "/g/1.ttf", "/g/3.ttf"}));
        QCOMPARE(gateway()->selectWhereEquals(3).cursor->value(FontDatabase::face_name).toString(), QStringLiteral("Neu 3"));

        // Only the id column: nothing to write.
        LogCapture log;
        // Having nothing to write counts as success.
        QVERIFY(gateway()->update(fontRecords(fonts, {{FontDatabase::id, "id"}})));

        // The id column is enough for a removal.
        QVERIFY(gateway()->removeIn(fontRecords(fonts, {{FontDatabase::id, "id"}})));
        QCOMPARE(fileNames(gateway()->select()), QStringList{"/f/b.ttf"});
        QVERIFY(gateway()->removeAll());
        QCOMPARE(gateway()->count(), 0);
    }

    // A trigger aborts one row: that row is reported and the others stay.
    void failingInsertRow()
    {
        // The trigger sees the stored form, so it has to compare with the scrambled name.
        const QString marker = scrambleValueString(QStringLiteral("/f/bad.ttf"));
        sqlite3(m_path, QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON %1 WHEN NEW.%2 = %3 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                            .arg(column("font"), column("file_name"), quoted(marker)));
        LogCapture log;
        // RAISE(ABORT) undoes the one statement and leaves the transaction open. The refused row
        // uses up no id, so the third file gets 2.
        QCOMPARE(insertFiles({"/f/a.ttf", "/f/bad.ttf", "/f/c.ttf"}), (QList<int>{1, -1, 2}));
        QCOMPARE(gateway()->count(), 2);
        QVERIFY(log.contains(QStringLiteral("DatabaseTableGateway<enum FontDatabase::FontTableColumn>::execute")));
        QVERIFY(log.contains(QStringLiteral("refused")));
        // The log names the placeholders and the bound values of the failed insert. Both numbers
        // change when the columns written by an insert do.
        QVERIFY(log.contains(QStringLiteral("placeHolderCount: 51 valueCount: 51")));
    }

    // A trigger that drops the whole transaction: nothing of the call stays,
    // also not the rows after the failing one.
    void insertWhoseTransactionIsDropped()
    {
        const QString marker = scrambleValueString(QStringLiteral("/f/bad.ttf"));
        sqlite3(m_path, QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON %1 WHEN NEW.%2 = %3 BEGIN SELECT RAISE(ROLLBACK, 'dropped'); END")
                            .arg(column("font"), column("file_name"), quoted(marker)));
        LogCapture log;
        // The first file had been inserted before the trigger fired, but its row went with the
        // transaction. Its id must be reported as -1 too, or the caller would keep an id that no
        // row has.
        QCOMPARE(insertFiles({"/f/a.ttf", "/f/bad.ttf", "/f/c.ttf"}), (QList<int>{-1, -1, -1}));
        QCOMPARE(gateway()->count(), 0);
        // The gateway can start a new transaction afterwards, and as the table is empty the ids
        // begin at 1 again.
        QCOMPARE(insertFiles({"/f/d.ttf"}), QList<int>{1});
    }

    // One failing row fails the whole update and changes nothing.
    void failingUpdateRow()
    {
        insertFiles({"/f/a.ttf", "/f/b.ttf"});
        const QString marker = scrambleValueString(QStringLiteral("/f/bad.ttf"));
        sqlite3(m_path, QStringLiteral("CREATE TRIGGER t BEFORE UPDATE ON %1 WHEN NEW.%2 = %3 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                            .arg(column("font"), column("file_name"), quoted(marker)));
        // The good row comes first on purpose: it has been changed by the time the second one
        // fails, so the test shows that this change is taken back.
        StaticFontPtr first = makeFont(QStringLiteral("/f/new.ttf"));
        first->setId(1);
        StaticFontPtr second = makeFont(QStringLiteral("/f/bad.ttf"));
        second->setId(2);
        LogCapture log;
        QVERIFY(!gateway()->update(fontRecords({first, second}, propertyMap())));
        QCOMPARE(fileNames(gateway()->select()), (QStringList{"/f/a.ttf", "/f/b.ttf"}));
    }

    // Another connection holds the write lock past the busy timeout.
    void writeLockHeldElsewhere()
    {
        insertFiles({"/f/a.ttf"});
        {
            // The inner block ends the life of holder and lock before removeDatabase(); Qt warns
            // that a connection is still in use when such objects remain.
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            holder.setDatabaseName(m_path);
            QVERIFY(holder.open());
            QSqlQuery lock(holder);
            // BEGIN IMMEDIATE takes the write lock at once, without anything being written.
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));

            LogCapture log;
            // The insert and the update below each have to wait out the busy timeout, which makes
            // this test slow.
            QCOMPARE(insertFiles({"/f/b.ttf"}), QList<int>{-1});
            StaticFontPtr font = makeFont(QStringLiteral("/f/changed.ttf"));
            font->setId(1);
            QVERIFY(!gateway()->update(fontRecords({font}, propertyMap())));
            QVERIFY(log.contains(QStringLiteral("locked")));
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            lock.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        QCOMPARE(fileNames(gateway()->select()), QStringList{"/f/a.ttf"});
        // The gateway's connection is usable again.
        QCOMPARE(insertFiles({"/f/b.ttf"}), QList<int>{2});
    }

    void countAfterFailureIsZero()
    {
        insertFiles({"/f/a.ttf"});
        // The table is dropped through the helper, behind the gateway's back, so the next
        // statements fail.
        sqlite3(m_path, QStringLiteral("DROP TABLE %1").arg(column("font")));
        LogCapture log;
        // A count of 0 can mean an empty table or a failed query. The false of removeAll() and the
        // missing source of select() do tell them apart.
        QCOMPARE(gateway()->count(), 0);
        QVERIFY(!gateway()->removeAll());
        QVERIFY(!gateway()->select().source);
    }

    // Pool threads that come and go share the gateway; every statement runs on
    // the connection of its own thread.
    void manyThreads()
    {
        QThreadPool pool;
        // With 4 threads for 48 tasks, several statements run at the same time while tasks still
        // have to queue.
        pool.setMaxThreadCount(4);
        // An idle thread ends at once, so later tasks run on new threads, which need connections
        // of their own.
        pool.setExpiryTimeout(0);
        const int tasks = 48;
        QAtomicInt failures;
        QStringList problems;
        QMutex problemsMutex;
        // Called from the pool threads. Problems are collected here and checked on the test's own
        // thread, because a QVERIFY inside a task would leave the lambda and not the test. The
        // mutex guards the list.
        auto fail = [&](const QString &what) {
            failures.ref();
            QMutexLocker locker(&problemsMutex);
            problems.append(what);
        };
        FontDatabase::FontGateway *gw = gateway();
        QList<QFuture<void>> futures;
        for (int task = 0; task < tasks; ++task) {
            // The task number and gateway pointer are copied, as the loop goes on while tasks run.
            // fail is held by reference, so this function must not return before the tasks are
            // done.
            futures << QtConcurrent::run(&pool, [=, &fail] {
                const QString file = QStringLiteral("/t/%1.ttf").arg(task);
                // The task number becomes the face index, which later links a stored row to the
                // task that wrote it.
                StaticFontPtr font = makeFont(file, task);
                const QList<QVariant> ids = gw->insert(fontRecords({font}, insertMap()));
                if (ids.size() != 1 || !ids.first().isValid())
                    return fail(QStringLiteral("insert %1").arg(task));
                const int id = ids.first().toInt();
                font->setId(id);
                const RecordList<Column> found = gw->selectMatching(
                    criteriaOf({SearchCriteria::createEqual("fileName", file)}), {FontDatabase::id});
                if (found.rowCount() != 1 || found.cursor->value(FontDatabase::id).toInt() != id)
                    return fail(QStringLiteral("select %1").arg(task));
                font->setFamilyName(QStringLiteral("Task %1").arg(task));
                if (!gw->update(fontRecords({font}, propertyMap())))
                    return fail(QStringLiteral("update %1").arg(task));
                const RecordList<Column> row = gw->selectWhereEquals(id, {FontDatabase::face_name, FontDatabase::face_index});
                if (row.rowCount() != 1 || row.cursor->value(FontDatabase::face_name).toString() != font->familyName()
                    || row.cursor->value(FontDatabase::face_index).toInt() != task)
                    return fail(QStringLiteral("reread %1").arg(task));
                // Other tasks insert and remove meanwhile, so the exact count is unknown; this
                // task's own row guarantees at least 1.
                if (gw->count() < 1)
                    return fail(QStringLiteral("count %1").arg(task));
                // Even tasks remove their row again, which leaves 24 of 48.
                if (task % 2 == 0 && !gw->removeIn(fontRecords({font}, {{FontDatabase::id, "id"}})))
                    return fail(QStringLiteral("remove %1").arg(task));
            });
            if (task % 8 == 7)
                QThread::msleep(5); // let idle threads end so that new ones start
        }
        for (QFuture<void> &future : futures)
            future.waitForFinished();
        // Both waits come before the first check that can leave the function, since the tasks
        // still use its local variables.
        pool.waitForDone();
        QVERIFY2(failures.loadRelaxed() == 0, qPrintable(problems.join(", ")));

        QCOMPARE(gateway()->count(), tasks / 2);
        const RecordList<Column> rows = gateway()->select({FontDatabase::file_name, FontDatabase::face_name, FontDatabase::face_index});
        // The names written by one task must still belong together: a value that landed in another
        // task's row would show up as a different number here.
        for (int row = 0; row < rows.rowCount(); ++row) {
            rows.cursor->row = row;
            const int task = rows.cursor->value(FontDatabase::face_index).toInt();
            QVERIFY(task % 2 == 1);
            QCOMPARE(rows.cursor->value(FontDatabase::file_name).toString(), QStringLiteral("/t/%1.ttf").arg(task));
            QCOMPARE(rows.cursor->value(FontDatabase::face_name).toString(), QStringLiteral("Task %1").arg(task));
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc has to be included after
// it.
ORV_REGISTER_TEST(TestDatabaseTableGateway)
#include "tst_databasetablegateway.moc"

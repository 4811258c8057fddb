/*
 * Checks how the two font factories turn raw values into the typed properties of a font record.
 * AdderDataFontFactory gets a map of texts by field name, and a data table feeds it one field at a
 * time and reads the matching property back. RecordListFontFactory is given a cursor without a
 * source, to show what missing columns become. In both cases bad or absent input has to give a
 * usable default, never a failure or a null font.
 */
#include "orvtest.h"

#include "adderdatafontfactory.h"
#include "recordlistfontfactory.h"

namespace {

// What an absent, unreadable or unknown date becomes.
QDateTime epoch()
{
    return QDateTime::fromSecsSinceEpoch(0);
}

} // namespace

class TestFontFactories : public QObject
{
    Q_OBJECT

private slots:
    void emptyInfoGivesDefaults()
    {
        // No field at all: each property below must come from the factory's handling of missing
        // keys.
        const StaticFontPtr font = AdderDataFontFactory::instance()->createFont({});
        QVERIFY(font);
        QCOMPARE(font->fileName(), QString());
        QCOMPARE(font->familyName(), QString());
        QCOMPARE(font->isBold(), false);
        QCOMPARE(font->isMonospaced(), false);
        QCOMPARE(font->hwi(), 0);
        QCOMPARE(font->faceIndex(), 0);
        QCOMPARE(font->styleField(), uchar(0));
        QCOMPARE(font->supportedSubsets(), QSet<int>());
        QCOMPARE(font->vendorUrl(), QUrl());
        for (const QDateTime &date : {font->dateAdded(), font->dateLastUsed(), font->dateDownloaded(),
                                      font->dateActivated(), font->dateDeactivated(),
                                      font->dateLastSeen()}) {
            // Missing dates are real dates at second 0, so a caller can compare and store them
            // without testing for an invalid QDateTime.
            QVERIFY(date.isValid());
            QCOMPARE(date, epoch());
        }
        // id and activity type are not read: a fresh record's defaults stay.
        const vez::StaticFont fresh;
        QCOMPARE(font->id(), fresh.id());
        QCOMPARE(font->activityType(), fresh.activityType());
    }

    void conversions_data()
    {
        // The key is the field name in the input and the property is the name on the record. They
        // often differ: "added" fills dateAdded, and "face_name" fills familyName.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("bold 1") << "bold" << "1" << "isBold" << QVariant(true);
        QTest::newRow("bold 0") << "bold" << "0" << "isBold" << QVariant(false);
        // Flags are read as numbers and any non-zero one is true, hence -3 below gives true, while
        // a word is no number and gives false.
        QTest::newRow("bold text") << "bold" << "yes" << "isBold" << QVariant(false);
        QTest::newRow("italic -3") << "italic" << "-3" << "isItalic" << QVariant(true);
        QTest::newRow("purchased") << "is_purchased" << "1" << "isPurchased" << QVariant(true);
        QTest::newRow("int") << "hwi" << "-1234" << "hwi" << QVariant(-1234);
        // The whole text must be a number; leading digits are not salvaged.
        QTest::newRow("int malformed") << "hhe" << "12abc" << "hhe" << QVariant(0);
        // Above the largest int, 2147483647, the result is 0 and not the -1 that wrapping around
        // would give.
        QTest::newRow("int too big") << "hwe" << "4294967295" << "hwe" << QVariant(0);
        QTest::newRow("face index") << "face_index" << "7" << "faceIndex" << QVariant(7);
        QTest::newRow("online id") << "online_id" << "99" << "onlineId" << QVariant(99);
        // Byte fields keep the low eight bits: 257 - 256 = 1, and in the next row 300 - 256 = 44.
        QTest::newRow("style field 257") << "style_field" << "257" << "styleField" << QVariant(uchar(1));
        QTest::newRow("serif style 300") << "serif_style" << "300" << "serifStyle" << QVariant(uchar(44));
        QTest::newRow("subsets") << "supported_subsets" << "0,3,5" << "supportedSubsets"
                                 << QVariant::fromValue(QSet<int>{0, 3, 5});
        // An empty text means no subsets, not a set holding 0.
        QTest::newRow("subsets empty") << "supported_subsets" << "" << "supportedSubsets"
                                       << QVariant::fromValue(QSet<int>());
        QTest::newRow("date") << "added" << "1700000000" << "dateAdded"
                              << QVariant(QDateTime::fromSecsSinceEpoch(1700000000));
        // 4294967295, the largest unsigned 32-bit number, stands for an unknown date. The next
        // row, 2200000000, is beyond a signed 32-bit number too but is a real date, so a plain
        // range check would not do.
        QTest::newRow("date unknown") << "downloaded" << "4294967295" << "dateDownloaded"
                                      << QVariant(epoch());
        QTest::newRow("date after 2038") << "added" << "2200000000" << "dateAdded"
                                         << QVariant(QDateTime::fromSecsSinceEpoch(2200000000));
        QTest::newRow("date empty") << "last_seen" << "" << "dateLastSeen" << QVariant(epoch());
        QTest::newRow("date text") << "activated" << "Mon Jan 1" << "dateActivated" << QVariant(epoch());
        QTest::newRow("url") << "vendor_url" << "http://example.org/a b" << "vendorUrl"
                             << QVariant(QUrl(QStringLiteral("http://example.org/a%20b")));
        QTest::newRow("family") << "face_name" << "DejaVu Sans" << "familyName"
                                << QVariant(QStringLiteral("DejaVu Sans"));
        QTest::newRow("mono") << "mono" << "1" << "isMonospaced" << QVariant(true);
        // Expected values come from a fresh record, not from the text: these two keys must have no
        // effect.
        QTest::newRow("id ignored") << "id" << "55" << "id" << QVariant(vez::StaticFont().id());
        QTest::newRow("active ignored") << "active" << "2" << "activityType"
                                        << QVariant(vez::StaticFont().activityType());
    }

    void conversions()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, property);
        QFETCH(QVariant, expected);
        const StaticFontPtr font = AdderDataFontFactory::instance()->createFont({{key, text}});
        const QVariant value = font->property(property.toLatin1().constData());
        // A misspelt property name reads as an invalid QVariant and is caught here, before the
        // comparison.
        QVERIFY(value.isValid());
        // Sets are taken out and compared as sets, since QVariant does not look into a custom type
        // unless a comparison has been registered for it.
        if (expected.userType() == qMetaTypeId<QSet<int>>())
            QCOMPARE(value.value<QSet<int>>(), expected.value<QSet<int>>());
        else
            QCOMPARE(value, expected);
    }

    void rowWithoutSourceGivesDefaults()
    {
        // A cursor with nothing behind it: reading any column must yield a zero or empty value.
        const RecordCursor<FontDatabase::FontTableColumn> cursor;
        const StaticFontPtr font = RecordListFontFactory::instance()->createFont(cursor);
        QCOMPARE(font->id(), 0);
        QCOMPARE(font->familyName(), QString());
        QCOMPARE(font->isBold(), false);
        QCOMPARE(font->supportedSubsets(), QSet<int>());
        QCOMPARE(font->vendorUrl(), QUrl());
        // Set whatever the row holds.
        QCOMPARE(font->fileExists(), true);
        QCOMPARE(font->activityType(), -1);
        QCOMPARE(font->duplicateCount(), 0);
    }
};

ORV_REGISTER_TEST(TestFontFactories)
#include "tst_fontfactories.moc"

/*
 * Pins down the two stored forms of a font attribute record: a fixed 96-byte binary layout and a
 * line of 13 comma-separated numbers. One worked record is checked against literal bytes and text,
 * and a second with negative and large values checks offsets and sign extension. The table for the
 * text form covers which lines are accepted, how unreadable parts are treated, and that a refused
 * line leaves the record as it was.
 */
#include "orvtest.h"

#include "fontattributerecord.h"

using sim::FontAttributeRecord;

Q_DECLARE_METATYPE(FontAttributeRecord)

namespace {

// id 5, hwi 10, hwe 120, hhe 20, upright, width 1400, scores 90/60/85,
// "Serif Headline" (2^9 + 2^6), no filter bits, first family, serif.
FontAttributeRecord workedRecord()
{
    FontAttributeRecord record;
    record.fontId = 5;
    record.hwi = 10;
    record.hwe = 120;
    record.hhe = 20;
    record.italicAngle = 0;
    record.specificWidth = 1400;
    record.scAll = 90;
    record.scBody = 60;
    record.scHead = 85;
    record.classBits = 576;
    record.filterBits = 0;
    record.familyGroup = 0;
    record.serif = 1;
    return record;
}

} // namespace

class TestFontAttributeRecord : public QObject
{
    Q_OBJECT

private slots:
    void workedRecordBytes()
    {
        // Eleven 8-byte numbers come first, lowest byte first, then familyGroup in 4 bytes at
        // offset 88, serif in one byte at 92, and 3 bytes of padding. For example 1400 is 0x578,
        // stored as 78 05, and 576 is 0x240, stored as 40 02.
        const QByteArray expected = QByteArray::fromHex(
            "0500000000000000" "0a00000000000000" "7800000000000000" "1400000000000000"
            "0000000000000000" "7805000000000000" "5a00000000000000" "3c00000000000000"
            "5500000000000000" "4002000000000000" "0000000000000000" "00000000" "01" "000000");
        QCOMPARE(expected.size(), 96);
        QCOMPARE(workedRecord().toBytes(), expected);
        QCOMPARE(FontAttributeRecord::fromBytes(expected.constData()), workedRecord());
        QCOMPARE(workedRecord().toText(), QStringLiteral("5,10,120,20,0,1400,90,60,85,576,0,0,1"));
    }

    // Database values are 32-bit and widened with their sign; every field
    // lands at its own offset, and the padding stays zero whatever the
    // buffer held before.
    void fieldOffsetsAndSign()
    {
        FontAttributeRecord record;
        record.fontId = -12;
        record.hwi = 1;
        record.hwe = 2;
        record.hhe = 3;
        record.italicAngle = -5;
        record.specificWidth = 6;
        record.scAll = 7;
        record.scBody = 8;
        record.scHead = 9;
        // Having the top bit set shows that the bit fields use the full 64 bits, although the text
        // form cannot name this value.
        record.classBits = Q_UINT64_C(0x8000000000000002);
        record.filterBits = Q_UINT64_C(0xfedcba9876543210);
        record.familyGroup = -2;
        record.serif = 0;
        // The buffer starts with non-zero bytes, so a position that toBytes fails to write stays
        // visible.
        QByteArray buffer(96, '\xaa');
        record.toBytes(buffer.data());
        QCOMPARE(buffer.mid(0, 8), QByteArray::fromHex("f4ffffffffffffff"));
        QCOMPARE(buffer.mid(32, 8), QByteArray::fromHex("fbffffffffffffff"));
        QCOMPARE(buffer.mid(64, 8), QByteArray::fromHex("0900000000000000"));
        QCOMPARE(buffer.mid(72, 8), QByteArray::fromHex("0200000000000080"));
        QCOMPARE(buffer.mid(80, 8), QByteArray::fromHex("1032547698badcfe"));
        QCOMPARE(buffer.mid(88, 4), QByteArray::fromHex("feffffff"));
        // These four bytes are serif, which is 0 here, and the three bytes of padding.
        QCOMPARE(buffer.mid(92, 4), QByteArray(4, '\0'));
        QCOMPARE(FontAttributeRecord::fromBytes(buffer.constData()), record);
    }

    void textForm_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("readBack"); // text form of the record afterwards

        // This is the text wrongly sized lines must leave behind; it equals the line textForm
        // loads before each case.
        const QString unchanged = QStringLiteral("1,2,3,4,5,6,7,8,9,10,11,12,0");
        QTest::newRow("worked record") << "5,10,120,20,0,1400,90,60,85,576,0,0,1" << true
                                       << "5,10,120,20,0,1400,90,60,85,576,0,0,1";
        // Empty parts are removed before counting, so this line still has 13 parts.
        QTest::newRow("empty parts dropped") << ",5,,10,120,20,0,1400,90,60,85,576,0,0,1,," << true
                                             << "5,10,120,20,0,1400,90,60,85,576,0,0,1";
        QTest::newRow("12 parts") << "5,10,120,20,0,1400,90,60,85,576,0,0" << false << unchanged;
        QTest::newRow("14 parts") << "5,10,120,20,0,1400,90,60,85,576,0,0,1,1" << false << unchanged;
        QTest::newRow("empty text") << "" << false << unchanged;
        QTest::newRow("only commas") << ",,,,,,,,,,,,," << false << unchanged;
        // Only plain decimal integers count: a fraction, a hex number or a word gives 0 in its own
        // field, and the line is still accepted.
        QTest::newRow("bad parts read as 0") << "x,10,1.5,0x14,0,abc,90,60,85,576,0,0,yes" << true
                                             << "0,10,0,0,0,0,90,60,85,576,0,0,0";
        // The limits of a signed 32-bit number are kept, while one step beyond either end gives 0
        // and is not clamped.
        QTest::newRow("out of range reads as 0") << "2147483648,-2147483649,2147483647,-2147483648,0,0,0,0,0,0,0,0,0"
                                                 << true << "0,0,2147483647,-2147483648,0,0,0,0,0,0,0,0,0";
        // Bits fields are read as signed 32-bit numbers: a negative number
        // fills the upper half, one above 2^31 - 1 reads as 0.
        QTest::newRow("negative bits widen with sign") << "1,0,0,0,0,0,0,0,0,-1,-2,0,0" << true
                                                       << "1,0,0,0,0,0,0,0,0,18446744073709551615,18446744073709551614,0,0";
        QTest::newRow("bits above 2^31 read as 0") << "1,0,0,0,0,0,0,0,0,4294967295,2147483648,0,0" << true
                                                   << "1,0,0,0,0,0,0,0,0,0,0,0,0";
        // Only serif is reduced to 0 or 1; the -3 beside it is familyGroup and keeps its value.
        QTest::newRow("any non-zero serif is 1") << "1,0,0,0,-30,0,0,0,0,0,0,-3,-7" << true
                                                 << "1,0,0,0,-30,0,0,0,0,0,0,-3,1";
    }

    void textForm()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, readBack);
        // The record is filled first with values that differ from field to field, so a refused
        // line that had changed part of it would be noticed.
        FontAttributeRecord record;
        QVERIFY(record.fromText(QStringLiteral("1,2,3,4,5,6,7,8,9,10,11,12,0")));
        QCOMPARE(record.fromText(text), accepted);
        QCOMPARE(record.toText(), readBack);
        // Through the bytes and back, nothing changes.
        QCOMPARE(FontAttributeRecord::fromBytes(record.toBytes().constData()), record);
    }
};

ORV_REGISTER_TEST(TestFontAttributeRecord)
#include "tst_fontattributerecord.moc"

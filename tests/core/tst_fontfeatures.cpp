/*
 * Checks two things: how raw bytes become lists of 32-bit font feature values kept per character,
 * and how a length-prefixed, scrambled payload is recovered from surrounding output. Qt Test runs
 * a slot that has a matching _data slot once per row, and QFETCH reads that row's columns by name.
 * The frame tests build their input with frame(), so they check the reader against the scrambler
 * rather than against stored bytes.
 */
#include "orvtest.h"

#include "fontfeatures.h"
#include "scrambledblock.h"
#include "scramblers.h"

namespace {

// Builds marker, decimal length, '|' and block. The default -2 means the block's true size, which
// leaves -1 free to be written out as a declared length.
QByteArray frame(const QByteArray &payload, int declaredLength = -2)
{
    const QByteArray block = scrambleToBase64(payload);
    const int length = declaredLength == -2 ? block.size() : declaredLength;
    return QByteArray(scrambledBlockMarker) + QByteArray::number(length) + '|' + block;
}

} // namespace

class TestFontFeatures : public QObject
{
    Q_OBJECT

private slots:
    void featuresFromBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("count");
        // Four bytes make one value, so 244 bytes give 61; in the next row 7 bytes give 1 and the
        // last three are dropped.
        QTest::newRow("vector") << QByteArray(244, '\1') << 61;
        QTest::newRow("trailing bytes") << QByteArray(7, '\1') << 1;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void featuresFromBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, count);
        // Starts filled so that the count also proves old values are replaced, not appended to:
        // the empty row must end at 0, not 3.
        QVector<int> out{1, 2, 3};
        FontFeatures::featuresFromBytes(out, bytes);
        QCOMPARE(out.size(), count);
    }

    void littleEndian()
    {
        QVector<int> out;
        // The lowest byte comes first: ff ff 7f 7f reads as 0x7F7FFFFF.
        FontFeatures::featuresFromBytes(out, QByteArray::fromHex("ffff7f7f01000000"));
        QCOMPARE(out, (QVector<int>{0x7F7FFFFF, 1}));
    }

    void perCharacter()
    {
        FontFeatures features(5);
        QCOMPARE(features.fontId(), 5);
        QVERIFY(features.features('a').isEmpty());
        features.setFeatures('a', {1, 2});
        // A second call for the same character replaces its list.
        features.setFeatures('a', {3});
        features.setFeatures('b', {4});
        QCOMPARE(features.features('a'), QVector<int>{3});
        QCOMPARE(features.characters().size(), 2);
    }

    void frameReader_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QByteArray>("payload");

        const QByteArray record = "INFO|:|file_name:/a.ttf";
        QTest::newRow("alone") << frame(record) << true << record;
        QTest::newRow("inside other output") << "warning: x\n" + frame(record) + "\ntrailer" << true << record;
        QTest::newRow("second frame ignored") << frame(record) + frame("other") << true << record;
        QTest::newRow("negative length takes the rest") << frame(record, -1) << true << record;
        QTest::newRow("no marker") << QByteArray("nothing here") << false << QByteArray();
        QTest::newRow("no closing bar") << QByteArray(scrambledBlockMarker) + "12" << false << QByteArray();
        QTest::newRow("length not a number") << QByteArray(scrambledBlockMarker) + "12abc|QUJD" << false << QByteArray();
        QTest::newRow("length zero") << QByteArray(scrambledBlockMarker) + "0|QUJD" << false << QByteArray();
        QTest::newRow("length empty") << QByteArray(scrambledBlockMarker) + "|QUJD" << false << QByteArray();
        QTest::newRow("empty output") << QByteArray() << false << QByteArray();
    }

    void frameReader()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, found);
        QFETCH(QByteArray, payload);
        // A failed search must also clear the result, since those rows expect an empty payload.
        QByteArray result = "stale";
        QCOMPARE(extractScrambledBlock(output, result), found);
        QCOMPARE(result, payload);
    }

    void truncatedFrame()
    {
        // A frame cut short decodes what is there and never reads past the end.
        const QByteArray full = frame(QByteArray(300, 'x'));
        // Cuts stay behind the bar, so the header remains whole. Steps of 7 end at varying places
        // within base64's four-character groups.
        for (int cut = full.size() - 1; cut > full.indexOf('|', 17); cut -= 7) {
            QByteArray payload;
            QVERIFY(extractScrambledBlock(full.left(cut), payload));
            QVERIFY(payload.size() < 300);
        }
        QByteArray payload;
        QVERIFY(extractScrambledBlock(QByteArray(scrambledBlockMarker) + "99999999|", payload));
        QVERIFY(payload.isEmpty());
    }
};

ORV_REGISTER_TEST(TestFontFeatures)
#include "tst_fontfeatures.moc"

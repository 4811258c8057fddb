/*
 * Turns glyph feature vectors into the byte blob kept in the database and back again, without a
 * database. A blob is a plain row of 245-byte records, one per character, with no header, so its
 * size tells the number of characters. The tests pin down sizes and byte positions because stored
 * blobs have to stay readable.
 */
#include "orvtest.h"

#include "adderdatafeaturefactory.h"
#include "featuredatablob.h"
#include "featuretestdata.h"

#include <QtEndian>

class TestFeatureBlob : public QObject
{
    Q_OBJECT

private slots:
    void adderDataGivesFeatures()
    {
        const QHash<int, QList<int>> expected = featuretest::elevenCharacters();
        const FontFeaturesPtr features = AdderDataFeatureFactory::instance()->createFeatures(expected);
        QCOMPARE(features->fontId(), 0);
        // Starts as false, so a comparison that never sets it counts as a failure.
        bool same = false;
        featuretest::compare(*features, expected, &same);
        QVERIFY(same);
    }

    void elevenCharactersRoundTrip()
    {
        const QHash<int, QList<int>> expected = featuretest::elevenCharacters();
        const FontFeaturesPtr features = AdderDataFeatureFactory::instance()->createFeatures(expected);
        const QByteArray blob = FeatureDataBlob::fromFeatures(*features);
        // Eleven records of 245 bytes each.
        QCOMPARE(blob.size(), 2695);

        FontFeatures decoded;
        QVERIFY(FeatureDataBlob::toFeatures(blob, decoded));
        bool same = false;
        featuretest::compare(decoded, expected, &same);
        QVERIFY(same);
    }

    void recordLayout()
    {
        FontFeatures features;
        features.setFeatures('Q', featuretest::noGlyphVector().toVector());
        const QByteArray blob = FeatureDataBlob::fromFeatures(features);
        // One byte for the character leaves 244, room for 61 floats of four bytes: the first
        // starts at byte 1, the last at 1 + 60 * 4 = 241.
        QCOMPARE(blob.size(), 245);
        QCOMPARE(uchar(blob.at(0)), uchar('Q'));
        // FLT_MAX little-endian.
        QCOMPARE(blob.mid(1, 4).toHex(), QByteArray("ffff7f7f"));
        QCOMPARE(blob.mid(241, 4).toHex(), QByteArray("ffff7f7f"));
    }

    void emptyFeaturesGiveEmptyBlob()
    {
        FontFeatures features;
        QVERIFY(FeatureDataBlob::fromFeatures(features).isEmpty());
        FontFeatures decoded;
        // No bytes are a valid blob without characters, not an error.
        QVERIFY(FeatureDataBlob::toFeatures(QByteArray(), decoded));
        QVERIFY(decoded.characters().isEmpty());
    }

    void codesSharingLowBits()
    {
        FontFeatures features;
        features.setFeatures(0x41, featuretest::vector(1).toVector());
        features.setFeatures(0x141, featuretest::vector(2).toVector());
        const QByteArray blob = FeatureDataBlob::fromFeatures(features);
        QCOMPARE(blob.size(), 490);
        // A record has one byte for the character, so 0x141 is stored as 0x41, the same as its
        // neighbour.
        QCOMPARE(uchar(blob.at(0)), uchar(0x41));
        QCOMPARE(uchar(blob.at(245)), uchar(0x41));
    }

    void truncatedBlobKeepsWholeRecords()
    {
        FontFeatures features;
        features.setFeatures('a', featuretest::vector(1).toVector());
        features.setFeatures('b', featuretest::vector(2).toVector());
        // 345 bytes: one whole record and 100 bytes of the second.
        const QByteArray blob = FeatureDataBlob::fromFeatures(features).left(245 + 100);
        FontFeatures decoded;
        QVERIFY(!FeatureDataBlob::toFeatures(blob, decoded));
        QCOMPARE(decoded.characters().size(), 1);
        // The character is taken from the result, so the test does not depend on which record was
        // written first.
        const ushort character = decoded.characters().first();
        QCOMPARE(decoded.features(character), features.features(character));
    }
};

ORV_REGISTER_TEST(TestFeatureBlob)
#include "tst_featureblob.moc"

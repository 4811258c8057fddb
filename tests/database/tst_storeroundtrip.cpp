/*
 * Carries one font record and its glyph vectors through the whole path from analysis output to
 * database file and back. Hand-filled values are framed as text, cut out of noisy output, parsed
 * into maps and turned into a record and a feature object by the two factories. Those are stored,
 * the stores are closed, and a second set opened on the same file must return the same values.
 * Vectors are compared as integer bit patterns throughout, because NaN never equals itself as a
 * float. The font must be stored before its vectors, which need the id it is given.
 */
#include "orvtest.h"

#include "adderdata.h"
#include "adderdatafeaturefactory.h"
#include "adderdatafontfactory.h"
#include "cachedfontrepositorystrategy.h"
#include "fontdatabase.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scrambledblock.h"
#include "searchcriteria.h"
#include "testpaths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The record of DejaVu Sans as the analysis program fills it.
void fillDejaVuSans(vez::StaticFont &font)
{
    const QString path = orvtest::dejaVuSans();
    QFile file(path);
    // If the font cannot be opened, the hash stays empty and nothing fails here; the test checks
    // for that right after the call.
    if (file.open(QIODevice::ReadOnly))
        font.setFileHash(QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()));
    font.setFileName(path);
    font.setOriginalFileName(path);
    font.setFamilyName(QStringLiteral("DejaVu Sans"));
    font.setStyleName(QStringLiteral("Book"));
    font.setMenuFamilyName(QStringLiteral("DejaVu Sans"));
    font.setMenuStyleName(QStringLiteral("Book"));
    font.setFullName(QStringLiteral("DejaVu Sans"));
    font.setPostScriptName(QStringLiteral("DejaVuSans"));
    font.setSfntPostScriptName(QStringLiteral("DejaVuSans"));
    font.setVersion(QStringLiteral("Version 2.37"));
    font.setVendor(QStringLiteral("DejaVu fonts team"));
    font.setVendorUrl(QUrl(QStringLiteral("http://dejavu.sourceforge.net")));
    font.setDesigner(QStringLiteral("DejaVu fonts team"));
    font.setDesignerUrl(QUrl(QStringLiteral("http://dejavu.sourceforge.net")));
    font.setDescription(QStringLiteral("Fonts are (c) Bitstream | DejaVu changes are in public domain 100%"));
    font.setTrademark(QString());
    font.setOtherInfo(QStringLiteral("Book"));
    font.setFormat(QStringLiteral("ttf"));
    font.setFoundry(QStringLiteral("DejaVu"));
    font.setDateAdded(QDateTime::fromSecsSinceEpoch(1765540000));
    // An invalid date, which the test expects to come back from the parsed record as the text "0"
    // in the downloaded column.
    font.setDateDownloaded(QDateTime()); // unknown
    font.setLicense(QStringLiteral("Fonts are (c) Bitstream (see below). DejaVu changes are in public domain."));
    font.setLicenseUrl(QUrl(QStringLiteral("http://dejavu.sourceforge.net/wiki/index.php/License")));
    font.setOtherInfo2(QStringLiteral("Modern;Classic"));
    font.setStyleField(5);
    font.setSerifStyle(11);
    font.setHwi(512);
    font.setHhe(729);
    font.setHwe(1038);
    font.setSupportedSubsets({0, 1, 2, 4, 9, 12});
    font.setItalicAngle(-11);
    font.setSpecificWidth(318);
    font.setSpecificHeight(760);
    font.setLatinMetricsCorrection(QStringLiteral("1.0000E+00;-1.0000E+00;2.5000E-01"));
    font.setFullMetricsCorrection(QStringLiteral("-1.0000E+00;-1.0000E+00;-1.0000E+00"));
    font.setSmartChoiceAll(71);
    font.setSmartChoiceBody(83);
    font.setSmartChoiceHead(42);
    font.setFaceIndex(0);
    font.setOnlineId(0);
    font.setOnlineSource(QString());
    font.setBold(false);
    font.setItalic(false);
    font.setPurchased(false);
}

// Copies the bits instead of converting the number: 0x7fc00001 becomes a quiet NaN with payload 1,
// not a float near 2143289345.
float floatOf(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

int bitsOf(float value)
{
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Vectors of a few characters: ordinary values, a character without glyph
// (all FLT_MAX) and parts without ink (NaN, one with a payload).
QHash<ushort, QVector<float>> analysedVectors()
{
    QHash<ushort, QVector<float>> vectors;
    const QString characters = QStringLiteral("aegnoHRx");
    for (int c = 0; c < characters.size(); ++c) {
        QVector<float> values;
        // c * 61 + i gives each slot of each character its own argument, so swapped slots or
        // characters show up: slot 0 of 'e' (c = 1) holds sin(61) * 3.5.
        for (int i = 0; i < 61; ++i)
            values.append(std::sin(float(c * 61 + i)) * 3.5f);
        // Slots 7 to 9 replace ordinary values with ones that a detour through decimal text or a
        // float comparison could lose: a plain NaN, a NaN with payload 1 and negative zero.
        values[7] = std::nanf("");
        values[8] = floatOf(0x7fc00001u);
        values[9] = -0.0f;
        vectors.insert(characters.at(c).unicode(), values);
    }
    // 'Q' does not occur in the string above, so this adds a ninth entry and overwrites none.
    vectors.insert('Q', QVector<float>(61, FLT_MAX));
    return vectors;
}

// Every stored value of a record, in the analysis record's column names.
QHash<QString, QString> storedValues(const vez::StaticFont &font)
{
    // The id is dropped because the store assigns it, so a record can be compared with another
    // whether or not it has been stored; active is left out of the comparison too.
    QHash<QString, QString> values = font.columnValues();
    values.remove(QStringLiteral("id"));
    values.remove(QStringLiteral("active"));
    return values;
}

} // namespace

class TestStoreRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void analysedFontThroughTheStores()
    {
        vez::StaticFont analysed;
        fillDejaVuSans(analysed);
        QVERIFY(!analysed.fileHash().isEmpty());
        const QHash<ushort, QVector<float>> vectors = analysedVectors();

        // What the service reads from the analysis program's output.
        const QByteArray output = "noise before\n" + adderdata::adderDataFrame(adderdata::adderDataText(analysed, vectors));
        QByteArray payload;
        // The payload has to be found past the leading noise line; parsing works on the extracted
        // block only.
        QVERIFY(extractScrambledBlock(output, payload));
        QHash<QString, QString> info;
        QHash<int, QList<int>> featureWords;
        QString error;
        QVERIFY2(adderdata::parseAdderData(payload, info, featureWords, &error), qPrintable(error));

        const StaticFontPtr record = AdderDataFontFactory::instance()->createFont(info);
        const FontFeaturesPtr features = AdderDataFeatureFactory::instance()->createFeatures(featureWords);

        // The record holds the analysed values; the dates the analysis leaves
        // open read as 1970.
        QHash<QString, QString> expected = storedValues(analysed);
        // The text form of the epoch depends on the local time zone, so it is computed here
        // instead of being written as a fixed string.
        const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
        for (const char *key : {"activated", "deactivated", "last_seen"})
            expected.insert(QLatin1String(key), epoch.toString(Qt::TextDate));
        expected.insert(QStringLiteral("downloaded"), QStringLiteral("0"));
        QCOMPARE(storedValues(*record), expected);
        QCOMPARE(record->dateAdded(), analysed.dateAdded());
        QCOMPARE(record->fontHash(), analysed.fontHash());

        // The vectors hold the analysed bits, NaN payload and FLT_MAX included.
        QCOMPARE(features->characters().size(), vectors.size());
        for (auto it = vectors.cbegin(); it != vectors.cend(); ++it) {
            const QVector<int> words = features->features(it.key());
            QCOMPARE(words.size(), 61);
            for (int i = 0; i < 61; ++i)
                QCOMPARE(words.at(i), bitsOf(it.value().at(i)));
        }
        // Literal patterns check slot 8 of 'a' and the FLT_MAX of 'Q' without relying on bitsOf.
        QCOMPARE(features->features('a').at(8), 0x7fc00001);
        QCOMPARE(features->features('Q').at(0), 0x7f7fffff);

        // Stored through the cached and relational stores ...
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        int id = 0;
        {
            // The inner scope destroys the stores and this database pointer before the file is
            // opened again; only the id, the record and the features outlive it.
            auto database = QSharedPointer<FontDatabase>::create(path);
            auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
            CachedFontRepositoryStrategy cached(relational);
            id = cached.addFont(record);
            QVERIFY(id > 0);
            // The id exists only once addFont has returned, and the vectors are filed under it.
            features->setFontId(id);
            RelationalFeatureRepositoryStrategy featureStore(database);
            QVERIFY(featureStore.addFeatures({features}));
            // This compares pointers: the cache hands out the very object that was added.
            QCOMPARE(cached.font(id), record);
        }

        // ... and read back by stores that start from the file.
        auto database = QSharedPointer<FontDatabase>::create(path);
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        CachedFontRepositoryStrategy cached(relational);
        const SearchCriteriaPtr criteria = SearchCriteria::create();
        criteria->addChild(SearchCriteria::createIn(QStringLiteral("fontHash"), QStringList{analysed.fontHash()}));
        const QList<StaticFontPtr> found = cached.findMatchingFonts(criteria);
        QCOMPARE(found.size(), 1);
        // One copy comes from a search in the cached store, the other straight from the relational
        // one, so both ways of reading are checked.
        for (const StaticFontPtr &read : {found.first(), relational->font(id)}) {
            QCOMPARE(read->id(), id);
            // The comparison is with the parsed record, not the analysed one, whose open dates
            // differ.
            QCOMPARE(storedValues(*read), storedValues(*record));
        }

        RelationalFeatureRepositoryStrategy featureStore(database);
        const FontFeaturesPtr readFeatures = featureStore.features(id);
        QVERIFY(readFeatures);
        QCOMPARE(readFeatures->fontId(), id);
        QCOMPARE(readFeatures->characters().size(), vectors.size());
        // The parsed words are the reference, so any bit changed by writing or reading the
        // database fails here.
        for (auto it = featureWords.cbegin(); it != featureWords.cend(); ++it)
            QCOMPARE(readFeatures->features(ushort(it.key())), it.value().toVector());
    }
};

ORV_REGISTER_TEST(TestStoreRoundTrip)
#include "tst_storeroundtrip.moc"

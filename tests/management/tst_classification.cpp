/*
 * Checks how a font is given its class words and smart choice scores, first rule by rule and then
 * through the whole classifier. The table tests call single functions with plain names and
 * numbers, so the limits show directly. The end-to-end tests write small reference sets into a
 * temporary folder, have them read back from there and compare the outcome. Query and references
 * use flat feature vectors, the same for each character, so a distance can be worked out by hand.
 * A set has to be written before its folder is read.
 */
#include "orvtest.h"

#include "familyclassnames.h"
#include "featurevectors.h"
#include "fontclassifier.h"
#include "glyphfeatures.h"
#include "referenceclassifier.h"
#include "referenceset.h"
#include "referencesetbuilder.h"
#include "staticfont.h"

#include <QSet>
#include <QTemporaryDir>

#include <cfloat>

using managementtest::filled;
using vez::StaticFont;

namespace {

// One vector for all characters makes the total distance a plain product: the number of characters
// compared times the distance for one of them.
sim::FeatureMap mapOf(const QVector<float> &vector)
{
    sim::FeatureMap map;
    for (const char c : QByteArray(vez::FullCharacterSet))
        map.insert(c, vector);
    return map;
}

// A reference font 0.5 x `apart` away from the query `filled(0.5)` in every
// character: its first `apart` features are 1 (the maximum), the others 0.5.
sim::ReferenceSetBuilder::Font referenceFont(const QString &name, const QString &word, int apart)
{
    QVector<float> vector = filled(0.5f);
    // `apart` must not exceed the length of the vector from filled(), because operator[] does not
    // grow it. The largest value used here is 40.
    for (int k = 0; k < apart; ++k)
        vector[k] = 1.0f;
    sim::ReferenceSetBuilder::Font font;
    font.postScriptName = name;
    font.classWord = word;
    font.features = mapOf(vector);
    return font;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data". A streamed
// value must have exactly the type of its column, hence the casts from the enum to int.
class TestClassification : public QObject
{
    Q_OBJECT

private slots:
    void nearestReference_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<float>("distance");
        QTest::addColumn<int>("expected");

        QTest::newRow("classic near") << "Ref-Roman" << "classic" << 32.9f << int(StaticFont::Classic);
        // The limit of 33 is exclusive: 32.9 still gives Classic, 33.0 gives 0, which stands for
        // no class.
        QTest::newRow("classic at 33") << "Ref-Roman" << "classic" << 33.0f << 0;
        QTest::newRow("modern") << "Ref" << "modern" << 10.0f << int(StaticFont::Modern);
        QTest::newRow("headline") << "Ref" << "headline" << 32.99f << int(StaticFont::Headline);
        QTest::newRow("typewriter") << "Ref" << "typewriter" << 0.0f << int(StaticFont::Typewriter);
        QTest::newRow("comic") << "Ref" << "comic" << 1.0f << int(StaticFont::Comic);
        QTest::newRow("comic far") << "Ref" << "comic" << 40.0f << 0;
        // Handwriting and blackletter reach further, up to but not including 50. The 40 that is
        // too far for comic would still be accepted here.
        QTest::newRow("handwriting below 50") << "Ref" << "handwriting" << 49.99f << int(StaticFont::Handwriting);
        QTest::newRow("handwriting at 50") << "Ref" << "handwriting" << 50.0f << 0;
        QTest::newRow("blackletter below 50") << "Ref" << "blackletter" << 49.9f << int(StaticFont::Blackletter);
        QTest::newRow("blackletter at 50") << "Ref" << "blackletter" << 50.0f << 0;
        // Certain words in the reference's name win over both its class word and the distance: 900
        // is beyond either limit and the word says classic, yet the result is Handwriting.
        QTest::newRow("Script in the name, far") << "BrushScript" << "classic" << 900.0f
                                                 << int(StaticFont::Handwriting);
        QTest::newRow("Handwriting in the name") << "DkgHandwriting" << "modern" << 1.0f
                                                 << int(StaticFont::Handwriting);
        // FLT_MAX * 2 overflows to infinity as a float. The name rule has to hold even for such a
        // distance.
        QTest::newRow("Comic in the name, infinite") << "ComicRef" << "modern" << FLT_MAX * 2 << int(StaticFont::Comic);
        QTest::newRow("Blackletter in the name") << "BlackletterRef" << "headline" << 60.0f
                                                 << int(StaticFont::Blackletter);
        // Neither "Comic" nor "Script" is found in lower case, so the word modern decides, and 60
        // is too far for it.
        QTest::newRow("name tests are case-sensitive") << "comicscript" << "modern" << 60.0f << 0;
        QTest::newRow("class word compared whole") << "Ref" << "Classic" << 1.0f << 0;
        QTest::newRow("unknown word") << "Ref" << "" << 1.0f << 0;
    }

    void nearestReference()
    {
        QFETCH(QString, name);
        QFETCH(QString, word);
        QFETCH(float, distance);
        QFETCH(int, expected);
        QCOMPARE(sim::classForNearestReference(name, word, distance), expected);
    }

    void familyLists_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("expected");
        QTest::newRow("Helvetica Neue") << "Helvetica Neue" << int(StaticFont::Modern);
        // Family names are compared whole and with their case, so an added style word or
        // lower-case letters give 0.
        QTest::newRow("with a style word") << "Helvetica Neue Bold" << 0;
        QTest::newRow("lower case") << "helvetica neue" << 0;
        QTest::newRow("classic") << "Dante MT" << int(StaticFont::Classic);
        QTest::newRow("typewriter") << "Egyptian 710" << int(StaticFont::Typewriter);
        QTest::newRow("headline") << "Textra LT Medium" << int(StaticFont::Headline);
        // Membership in a list decides, not a word inside the name: this one contains "Headline"
        // but is listed as comic.
        QTest::newRow("comic") << "GenerationHeadline-Heavy" << int(StaticFont::Comic);
        QTest::newRow("blackletter") << "San Marco LT CYR" << int(StaticFont::Blackletter);
        QTest::newRow("Comic Neue") << "Comic Neue" << int(StaticFont::Comic);
        QTest::newRow("empty") << "" << 0;
    }

    void familyLists()
    {
        QFETCH(QString, family);
        QFETCH(int, expected);
        QCOMPARE(int(vez::FontClassifier::familyListClass(family)), expected);
    }

    void familyListsHoldTheGivenNamesOnce()
    {
        const QMap<QString, QStringList> map = vez::familyClassNames();
        // QMap returns its keys sorted, so the order of insertion does not matter. Handwriting has
        // no list, and asking for that missing key must simply give false.
        QCOMPARE(map.keys(), (QStringList{"blackletter", "classic", "comic", "headline", "modern", "typewriter"}));
        QVERIFY(!vez::isFamilyInClass(map, QStringLiteral("handwriting"), QStringLiteral("Helvetica Neue")));
        const QStringList given = {
            "Minion Pro", "Palatino LT Std", "ITC Garamond Std", "Bembo", "Janson Text LT Std", "Caslon 540",
            "Utopia Std", "Dante MT", "Helvetica Neue", "Helvetica LT Std", "Univers", "Avenir LT Std",
            "News Gothic", "Trade Gothic LT Std", "Swiss 721", "Zurich", "ITC American Typewriter Std",
            "Courier Std", "Lucida Typewriter Std", "Prestige Elite Std", "Pica 10 Pitch", "Clarendon LT Std",
            "Excelsior LT Std", "Egyptian 710", "Albertus MT Std", "ITC Goudy Sans Std", "Klang MT", "MetaPro",
            "Conga Brava Std", "Strayhorn MT", "Clearface Gothic T", "Textra LT Medium", "DTC Funky M18",
            "Witches", "Laika LT", "Penguin-Bold", "Motter Corpus Std", "Scribble-BoldScrawl", "Westwood LET",
            "GenerationHeadline-Heavy", "Fette Fraktur LT Std", "Goudy Text MT Std", "Old English D",
            "Cloister Black", "Wedding Text", "Linotext Std", "Notre Dame LT Std", "San Marco LT CYR"};
        // Catches a name that occurs twice, within one list or across two. With a name in two
        // lists, the class would depend on which list is asked first. The loop over `given` works
        // one way only: the lists may hold further names.
        QSet<QString> seen;
        for (const QStringList &names : map) {
            for (const QString &name : names) {
                QVERIFY2(!seen.contains(name), qPrintable(name));
                seen.insert(name);
            }
        }
        for (const QString &name : given)
            QVERIFY2(seen.contains(name), qPrintable(name));
    }

    void serif_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("measure");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Serif in the name") << "DejaVu Serif" << 100 << true;
        QTest::newRow("Sans in the name") << "DejaVu Sans" << 6666 << false;
        // "Sans" beats "Serif", and either word beats the measure: 200 alone would mean serif.
        // Only a name with neither word leaves the decision to the measure, which has to be above
        // 120.
        QTest::newRow("both words") << "Sans Serif Mix" << 200 << false;
        QTest::newRow("measure above 120") << "Plain" << 121 << true;
        QTest::newRow("measure 120") << "Plain" << 120 << false;
        QTest::newRow("lower-case words do not count") << "sans serif" << 0 << false;
        QTest::newRow("empty name, measure") << "" << 6666 << true;
    }

    void serif()
    {
        QFETCH(QString, family);
        QFETCH(int, measure);
        QFETCH(bool, expected);
        QCOMPARE(vez::FontClassifier::isSerif(family, measure), expected);
    }

    void classify_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("otherInfo2");
        QTest::addColumn<int>("apart");
        QTest::addColumn<int>("serifMeasure");
        QTest::addColumn<QString>("expected");

        // The nearest reference is 11 characters x 0.5 x `apart` away: 22 or 44.
        QTest::newRow("near classic reference") << "Unlisted" << "" << 4 << 0 << "Classic";
        // 44 is beyond the limit of 33, so no class is added. The word already there stays, and
        // the trailing space counts because the whole string is compared.
        QTest::newRow("too far from every reference") << "Unlisted" << "Monospace" << 8 << 0 << "Monospace ";
        QTest::newRow("list wins over glyphs") << "Helvetica Neue" << "" << 0 << 0 << "Modern";
        // With 40 the classic reference is 11 x 0.5 x 40 = 220 away, farther than the modern one.
        // Classic can therefore come only from the family list, and Serif from 130 being above
        // 120.
        QTest::newRow("listed classic serif") << "Caslon 540" << "" << 40 << 130 << "Serif Classic";
        QTest::newRow("Serif in name") << "Unlisted Serif" << "" << 4 << 0 << "Serif Classic";
        QTest::newRow("Comic Sans in any case") << "COMIC SANS Whatever" << "" << 4 << 0 << "HatedFonts Classic";
        // "Sans" in the name overrules the measure of 200 and also removes a Serif word that the
        // record already had.
        QTest::newRow("serif cleared") << "Unlisted Sans" << "Serif" << 4 << 200 << "Classic";
    }

    void classify()
    {
        QFETCH(QString, family);
        QFETCH(QString, otherInfo2);
        QFETCH(int, apart);
        QFETCH(int, serifMeasure);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        const QString classFolder = dir.filePath(QStringLiteral("class/"));
        sim::ReferenceSetBuilder classSet(true);
        // At 11 x 0.5 x 30 = 165 this reference is out of reach in all rows.
        classSet.addFont(referenceFont(QStringLiteral("Far-Regular"), QStringLiteral("modern"), 30));
        classSet.addFont(referenceFont(QStringLiteral("Near-Roman"), QStringLiteral("classic"), apart));
        QVERIFY(classSet.write(classFolder));
        const QString smartFolder = dir.filePath(QStringLiteral("smart/"));
        sim::ReferenceSetBuilder smartSet(false);
        smartSet.addFont(referenceFont(QString(), QString(), 12)); // 30 over "htlaf"
        QVERIFY(smartSet.write(smartFolder));

        vez::FontClassifier classifier;
        classifier.setClassFolder(classFolder);
        classifier.setSmartFolders(smartFolder, smartFolder, dir.filePath(QStringLiteral("missing/")));

        StaticFont font;
        font.setFamilyName(family);
        font.setOtherInfo2(otherInfo2);
        // A value other than the expected 33, so that a score left alone can be told from a
        // computed one.
        font.setSmartChoiceHead(-7);
        classifier.classify(font, mapOf(filled(0.5f)), serifMeasure);
        QCOMPARE(font.otherInfo2(), expected);
        // "All" and "body" read the same folder and must agree. The distance is 5 x 0.5 x 12 = 30
        // but the score is 33, so the score is not the raw distance.
        QCOMPARE(font.smartChoiceAll(), 33);
        QCOMPARE(font.smartChoiceBody(), 33);
        QCOMPARE(font.smartChoiceHead(), -7); // an unreadable set leaves the score
    }

    void classifyWithMissingGlyphUsesOnlyNames()
    {
        QTemporaryDir dir;
        sim::ReferenceSetBuilder classSet(true);
        classSet.addFont(referenceFont(QStringLiteral("ComicRef"), QStringLiteral("classic"), 0));
        QVERIFY(classSet.write(dir.path()));

        sim::FeatureMap map = mapOf(filled(0.5f));
        // One character with FLT_MAX features puts the reference beyond the distance limits, so
        // its word classic cannot apply and "Comic" in its name decides.
        map.insert('G', filled(FLT_MAX));
        int classNumber = -1;
        QVERIFY(sim::classifyByReferenceFonts(map, &classNumber, dir.path()));
        QCOMPARE(classNumber, int(StaticFont::Comic));

        // classNumber still holds Comic from the call above, so the 0 shows that a failed read
        // resets the result as well as returning false.
        QVERIFY(!sim::classifyByReferenceFonts(map, &classNumber, dir.filePath(QStringLiteral("none"))));
        QCOMPARE(classNumber, 0);
    }
};

// The class has Q_OBJECT inside a .cpp file, so its moc output must be included after the class
// definition.
ORV_REGISTER_TEST(TestClassification)
#include "tst_classification.moc"

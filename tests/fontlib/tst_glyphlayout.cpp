/*
 * Shapes text with OrvGlyphLayout and checks glyphs, advances, offsets and clusters against the
 * hb-shape tool, against FreeType's plain advances and against fixed values. The usual order is to
 * open the OrvFontFile, set its pixel size, create the layout on it and call setText(), after
 * which the results can be read. Clusters map UTF-16 positions to glyph indices, and rangeWidth()
 * takes a start and a length in the same UTF-16 units.
 */
#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"

#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvglyphlayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <numeric>

#include FT_ADVANCES_H

using namespace fontlibtest;

class TestGlyphLayout : public QObject
{
    Q_OBJECT
private slots:
    void agreesWithHbShape_data();
    void agreesWithHbShape();
    void surrogatePair();
    void ligatureCountsOnce();
    void longText();
    void emptyAndClosed();
    void faceWithoutPositioningKeepsPlainAdvances();
};

namespace {

// Runs hb-shape and returns its glyphs as a JSON array. A failed run and unreadable output both
// end as an empty array, which the caller has to treat as an error.
QJsonArray hbShape(const QString &font, const QString &text, int ppem, const QString &features = QString())
{
    // Script and direction are given so that hb-shape doesn't guess them from the text. FreeType's
    // functions with load flags 0 supply hinted advances, and the size is in 1/64 pixel: 24 ppem
    // becomes 1536. Without glyph names "g" is a number, which the test reads with toInt().
    QStringList arguments{QStringLiteral("--font-funcs=ft"), QStringLiteral("--ft-load-flags=0"),
                          QStringLiteral("--font-size=%1").arg(ppem * 64), QStringLiteral("--script=Zyyy"),
                          QStringLiteral("--direction=ltr"), QStringLiteral("--no-glyph-names"),
                          QStringLiteral("--output-format=json")};
    // With no features given, HarfBuzz's defaults apply, and these include kerning.
    if (!features.isEmpty())
        arguments << QStringLiteral("--features=") + features;
    arguments << font << text;
    QByteArray output;
    if (!run(QStringLiteral("hb-shape"), arguments, &output))
        return QJsonArray();
    return QJsonDocument::fromJson(output).array();
}

} // namespace

void TestGlyphLayout::agreesWithHbShape_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("ppem");
    // True where switching off kerning must change hb-shape's result for the text.
    QTest::addColumn<bool>("kerned");

    const QString liberation = debianFont(QStringLiteral("truetype/liberation2/LiberationSans-Regular.ttf"));
    const QString serif = orvtest::dejaVuSerif();
    QTest::newRow("CFF, kerned") << nimbusSansOtf() << "AVATar To Wyvern" << 24 << true;
    QTest::newRow("CFF, kerned, odd size") << nimbusSansOtf() << "AVATar To Wyvern" << 37 << true;
    QTest::newRow("TrueType, placement offsets") << liberation << "Wolf, Yacht & fjord AV" << 24 << true;
    QTest::newRow("TrueType, ligature") << serif << "AVATar office fi" << 31 << true;
    QTest::newRow("marks") << orvtest::dejaVuSans() << QStringLiteral("ve\u0301ra x\u0301 q\u0303\u0323") << 40 << false;
}

void TestGlyphLayout::agreesWithHbShape()
{
    QFETCH(QString, font);
    QFETCH(QString, text);
    QFETCH(int, ppem);
    QFETCH(bool, kerned);

    const QJsonArray expected = hbShape(font, text, ppem);
    QVERIFY(!expected.isEmpty());
    // Makes sure that the text really has kerning at this size; otherwise a layout that ignores
    // kerning could pass.
    if (kerned)
        QVERIFY(expected != hbShape(font, text, ppem, QStringLiteral("-kern")));

    OrvFontFile file(font);
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(ppem));
    OrvGlyphLayout layout(&file);
    layout.setText(text);

    const QVector<quint32> glyphs = layout.glyphs();
    const QVector<qint32> advances = layout.advances();
    const QVector<OrvGlyphLayout::Offset> offsets = layout.offsets();
    const QVector<quint16> clusters = layout.logClusters();
    QCOMPARE(layout.glyphCount(), expected.size());
    // There is one cluster entry for each UTF-16 unit, not for each glyph.
    QCOMPARE(clusters.size(), text.size());
    int previousCluster = -1;
    for (int i = 0; i < expected.size(); ++i) {
        const QJsonObject g = expected.at(i).toObject();
        QCOMPARE(glyphs.at(i), quint32(g.value("g").toInt()));
        // Our numbers are whole pixels of HarfBuzz's 1/64 pixel, rounded down.
        QCOMPARE(advances.at(i), g.value("ax").toInt() >> 6);
        QCOMPARE(offsets.at(i).x, g.value("dx").toInt() >> 6);
        // HarfBuzz's y axis points up and the layout's points down. The sign has to change before
        // the shift, because the shift rounds down: a dy of 100 gives -100 >> 6 = -2, while -(100
        // >> 6) would be -1.
        QCOMPARE(offsets.at(i).y, (-g.value("dy").toInt()) >> 6);
        // hb-shape counts characters here and the layout counts UTF-16 units. The two agree
        // because no row has a character beyond U+FFFF.
        const int cluster = g.value("cl").toInt();
        // An entry names the first glyph of its cluster, so later glyphs of that cluster are
        // skipped. If glyphs 5 and 6 both had cluster 6, clusters.at(6) would have to be 5.
        if (cluster != previousCluster)
            QCOMPARE(int(clusters.at(cluster)), i);
        previousCluster = cluster;
    }
}

void TestGlyphLayout::surrogatePair()
{
    OrvFontFile file(debianFont(QStringLiteral("truetype/dejavu/DejaVuMathTeXGyre.ttf")));
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(30));
    OrvGlyphLayout layout(&file);
    layout.setText(QStringLiteral("x\U0001D400y"));
    QCOMPARE(layout.glyphCount(), 3);
    // U+1D400 takes two UTF-16 units, positions 1 and 2, and both point to glyph 1. The four units
    // thus make three glyphs.
    QCOMPARE(layout.logClusters(), (QVector<quint16>{0, 1, 1, 2}));
    // Glyph 0 stands for a missing character, so this shows that the pair was looked up as one
    // code point.
    QVERIFY(layout.glyphs().at(1) != 0);
    QCOMPARE(layout.rangeWidth(1, 2), layout.advances().at(1));
}

void TestGlyphLayout::ligatureCountsOnce()
{
    OrvFontFile file(orvtest::dejaVuSerif());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(31));
    OrvGlyphLayout layout(&file);
    layout.setText(QStringLiteral("fi"));
    QCOMPARE(layout.glyphCount(), 1);
    QCOMPARE(layout.logClusters(), (QVector<quint16>{0, 0}));
    QCOMPARE(layout.rangeWidth(0, 2), layout.advances().at(0));
    // Half of a ligature can't be measured by itself: a range that touches it gets the full
    // advance, and both characters together still count it once.
    QCOMPARE(layout.rangeWidth(0, 1), layout.advances().at(0));
    QCOMPARE(layout.rangeWidth(0, 0), 0);
}

void TestGlyphLayout::longText()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(12));
    OrvGlyphLayout layout(&file);
    // 300 characters, so the positions go past 255, the largest number that fits into eight bits.
    layout.setText(QStringLiteral("0123456789").repeated(30));
    QCOMPARE(layout.glyphCount(), 300);
    const QVector<qint32> advances = layout.advances();
    QCOMPARE(layout.rangeWidth(0, 300), std::accumulate(advances.cbegin(), advances.cend(), 0));
    // Glyph 290 belongs to character 290 only because the digits form no ligatures; the last ten
    // advances are therefore the width of the last ten characters.
    QCOMPARE(layout.rangeWidth(290, 10), std::accumulate(advances.cbegin() + 290, advances.cend(), 0));
    QCOMPARE(layout.logClusters().at(299), quint16(299));
}

void TestGlyphLayout::emptyAndClosed()
{
    OrvFontFile file(orvtest::dejaVuSans());
    OrvGlyphLayout closed(&file);
    // Without an open face setText() leaves no glyphs and no clusters, and a range as long as the
    // text measures 0.
    closed.setText(QStringLiteral("Hello"));
    QCOMPARE(closed.glyphCount(), 0);
    QVERIFY(closed.glyphs().isEmpty());
    QVERIFY(closed.logClusters().isEmpty());
    QCOMPARE(closed.rangeWidth(0, 5), 0);

    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(12));
    OrvGlyphLayout empty(&file);
    empty.setText(QString());
    QCOMPARE(empty.glyphCount(), 0);
    // A range past the end of the text measures 0 instead of failing.
    QCOMPARE(empty.rangeWidth(0, 1), 0);
}

void TestGlyphLayout::faceWithoutPositioningKeepsPlainAdvances()
{
    // The same face with and without its GPOS table: only the first kerns,
    // although both keep an old 'kern' table. A Type 1 face has no tables.
    const QString withoutGpos = madeFonts() + QStringLiteral("/nogpos.ttf");
    const QString text = QStringLiteral("AVATar To");
    QVector<qint32> kerned;
    const QString type1 = madeFonts() + QStringLiteral("/C059BI.pfm");
    // The order matters: the first pass fills kerned, which the second pass compares with. The
    // other way round kerned would still be empty and the comparison would prove nothing.
    for (const QString &path : {orvtest::dejaVuSerif(), withoutGpos, type1}) {
        OrvFontFile file(path);
        QVERIFY(file.open(0));
        QVERIFY(file.setPixelSize(31));
        OrvGlyphLayout layout(&file);
        layout.setText(text);
        // This is the face that setPixelSize() has just scaled, so FreeType's advances are for the
        // same 31 pixels.
        FT_Face face = file.privatePart()->face();
        QVector<qint32> plain;
        for (quint32 glyph : layout.glyphs()) {
            FT_Fixed advance = 0;
            QCOMPARE(FT_Get_Advance(face, glyph, FT_LOAD_DEFAULT, &advance), FT_Error(0));
            // FT_Get_Advance gives scaled advances in 1/65536 pixel. The shift rounds down as the
            // layout does: 20.5 pixels are 1343488 and become 20.
            plain.append(qint32(advance >> 16));
        }
        // One glyph per character means that no ligature formed, so differing advances come from
        // positioning.
        QCOMPARE(layout.glyphCount(), text.size());
        if (path == type1) {
            QCOMPARE(layout.advances(), plain);
        } else if (path == withoutGpos) {
            QCOMPARE(layout.advances(), plain);
            QVERIFY(layout.advances() != kerned);
        } else {
            kerned = layout.advances();
            QVERIFY(kerned != plain);
        }
    }
}

ORV_REGISTER_TEST(TestGlyphLayout)
#include "tst_glyphlayout.moc"

/*
 * Checks the measurements and style words that are taken from a font's glyphs, at three levels.
 * Installed fonts show that real faces get sensible words, small fonts generated by a Python
 * script isolate one rule at a time, and matrices drawn as text pin down the arithmetic. The font
 * tests mostly go through analyse(), which returns the finished record, while the matrix tests
 * call the measuring functions directly. The generated fonts are made once, before the first test,
 * in a temporary folder that all tests share.
 */
#include "orvtest.h"
#include "testwait.h"
#include "testpaths.h"

#include "advancedfont.h"
#include "fontmeasurements.h"
#include "orvfontfile.h"
#include "umatrix.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using vez::StaticFont;

namespace {

// These faces must be installed at these paths. If one is absent, the tests that need it fail
// rather than skip, because they verify that the font was loaded.
const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation2/");
const QString dejaVuSansOblique = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf");
// The Type 1 build: its glyph names give no Latin letters. (The OpenType
// build maps Latin codes to Greek letters, so its 'o' and 'O' look alike and
// nothing marks it as a symbol font.)
const QString standardSymbols = QStringLiteral("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1");

// The analysed record of a face, with the reduced character set as the
// service asks for it.
StaticFontPtr analyse(const QString &path, bool features = true)
{
    vez::AdvancedFont analyser;
    // load() wants a place for its status, but only its return value is used: a failure becomes a
    // null pointer, which the callers check before reading the record.
    int status = 0;
    if (!analyser.load(path, 0, path, &status, features, QByteArray(vez::ReducedCharacterSet)))
        return StaticFontPtr();
    return analyser.staticFont();
}

// A matrix from rows of '#' (ink) and '.' (background).
vez::Umatrix matrixOf(const QStringList &rows)
{
    // Rows come first and columns second, in the size as in the index. The width is taken from the
    // first row, so no later row may be longer. value(0) lets an empty list give a 0 x 0 matrix
    // instead of reading past the end.
    vez::Umatrix matrix(quint64(rows.size()), quint64(rows.value(0).size()));
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows.at(y).size(); ++x)
            matrix(quint64(y), quint64(x)) = rows.at(y).at(x) == QLatin1Char('#') ? 1.0f : 0.0f;
    }
    return matrix;
}

} // namespace

// The fonts of the style rule tests exist only after initTestCase() has run. Qt Test calls it
// before the other slots and runs none of them if it fails.
class TestFontMeasurements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_fixtures.isValid());
        // The system interpreter is preferred over whichever python3 comes first in PATH, which is
        // used only when the fixed path does not exist.
        const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                    : QStringLiteral("python3");
        QProcess process;
        process.start(python, {orvtest::sourcePath(QStringLiteral("tests/fixtures/make_style_fonts.py")),
                               m_fixtures.path()});
        // The script must have ended before its exit code means anything and before the fonts can
        // be read. Its error output becomes the failure message.
        QVERIFY(orvtest::waitForEnd(process));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

    // `present` and `absent` need not cover all words: a word in neither list is not checked.
    // DejaVuSans, for instance, may get a text class, but none of the five words listed as absent.
    void classes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("DejaVuSansMono") << orvtest::dejaVuSansMono() << QStringList{"Monospace"}
                                        << QStringList{"Symbol", "Serif"};
        QTest::newRow("LiberationMono") << liberation + "LiberationMono-Regular.ttf" << QStringList{"Monospace"}
                                        << QStringList{"Symbol"};
        QTest::newRow("DejaVuSerif") << orvtest::dejaVuSerif() << QStringList{"Serif"}
                                     << QStringList{"Monospace", "Symbol"};
        QTest::newRow("LiberationSerif") << liberation + "LiberationSerif-Regular.ttf" << QStringList{"Serif"}
                                         << QStringList{"Monospace", "Symbol"};
        QTest::newRow("DejaVuSans") << orvtest::dejaVuSans() << QStringList{}
                                    << QStringList{"Serif", "Monospace", "Symbol", "Boxed", "Smallcaps"};
        // A symbol font must not get a text class either, so Classic and Modern are listed as
        // absent.
        QTest::newRow("StandardSymbolsPS") << standardSymbols << QStringList{"Symbol"}
                                           << QStringList{"Serif", "Classic", "Modern"};
        // Italics of text families (none of them a reference font) take the
        // text classes; scripts stay handwriting.
        const QStringList odd{"Handwriting", "Comic", "Blackletter"};
        const QString dejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
        QTest::newRow("DejaVuSerif-Italic") << dejaVu + "DejaVuSerif-Italic.ttf" << QStringList{"Classic"} << odd;
        QTest::newRow("DejaVuSerif-BoldItalic") << dejaVu + "DejaVuSerif-BoldItalic.ttf" << QStringList{"Classic"}
                                                << odd;
        QTest::newRow("LiberationSerif-Italic") << liberation + "LiberationSerif-Italic.ttf" << QStringList{"Classic"}
                                                << odd;
        QTest::newRow("LiberationSans-Italic") << liberation + "LiberationSans-Italic.ttf" << QStringList{"Modern"}
                                               << odd;
        QTest::newRow("DejaVuSansMono-BoldOblique")
            << dejaVu + "DejaVuSansMono-BoldOblique.ttf" << QStringList{"Monospace", "Typewriter"} << odd;
        QTest::newRow("Go-Regular") << QStringLiteral("/usr/share/fonts/fonts-go/Go-Regular.ttf")
                                    << QStringList{"Modern"} << odd;
        QTest::newRow("Kristi") << QStringLiteral("/usr/share/fonts/truetype/kristi/Kristi.ttf")
                                << QStringList{"Handwriting"} << QStringList{"Classic", "Modern"};
    }

    void classes()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const StaticFontPtr font = analyse(path);
        QVERIFY(font);
        // Splitting into whole words keeps one word from matching inside another. Empty parts are
        // skipped because the string may end in a space.
        const QStringList names = font->otherInfo2().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &name : present)
            QVERIFY2(names.contains(name), qPrintable(font->otherInfo2()));
        for (const QString &name : absent)
            QVERIFY2(!names.contains(name), qPrintable(font->otherInfo2()));
        // Symbol fonts are left out because their smart choice scores can stay at 0, as
        // withoutCapitalOIsSymbol() expects. Other fonts must have all three scores above 0.
        if (!names.contains(QStringLiteral("Symbol"))) {
            QVERIFY(font->smartChoiceAll() > 0);
            QVERIFY(font->smartChoiceBody() > 0);
            QVERIFY(font->smartChoiceHead() > 0);
        }
    }

    // Needs the measurements only, so the features are switched off. Weights are compared with
    // each other and not with fixed numbers; the angle is 0 for the upright face and positive for
    // one that leans right.
    void weightAndAngle()
    {
        const StaticFontPtr regular = analyse(orvtest::dejaVuSans(), false);
        const StaticFontPtr bold = analyse(orvtest::dejaVuSansBold(), false);
        const StaticFontPtr oblique = analyse(dejaVuSansOblique, false);
        QVERIFY(regular && bold && oblique);
        QVERIFY(regular->hwe() > 0);
        QVERIFY2(bold->hwe() > regular->hwe(), qPrintable(QStringLiteral("%1 %2").arg(bold->hwe()).arg(regular->hwe())));
        QCOMPARE(regular->italicAngle(), 0);
        QVERIFY(oblique->italicAngle() > 0);
        QVERIFY(regular->specificWidth() > regular->specificHeight());
        QVERIFY(regular->specificHeight() > 0);
        // 'x' of DejaVu Sans: 1120 x 1120 units of 2048, at 100 pixels per em.
        QVERIFY(qAbs(regular->hwi() - 55) <= 2);
        // 1120 x 100 / 2048 = 54.7, rounded to 55. The 2 pixels of tolerance leave room for
        // rasterising.
        QVERIFY(qAbs(regular->hhe() - 55) <= 2);
    }

    void serifMeasureOfL()
    {
        OrvFontFile sans(orvtest::dejaVuSans());
        OrvFontFile serif(orvtest::dejaVuSerif());
        QVERIFY(sans.open(0) && serif.open(0));
        // The face has to be open and its pixel size set before 'L' is measured.
        sans.setPixelSize(120);
        serif.setPixelSize(120);
        const int sansMeasure = vez::FontMeasurements::serifStyleOfL(&sans);
        // 100 means that the top of the 'L' is no wider than its stem. A deviation of up to 10
        // still lies below 120, the value above which FontClassifier::isSerif() takes a plain name
        // for a serif font.
        QVERIFY2(qAbs(sansMeasure - 100) <= 10, qPrintable(QString::number(sansMeasure)));
        QVERIFY(vez::FontMeasurements::serifStyleOfL(&serif) > 120);
    }

    void styleRules_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("hwi");
        QTest::addColumn<int>("hhe");

        QTest::newRow("plain") << "plain.ttf" << QStringList{} << 40 << 50;
        // hwi and hhe are taken from 'x', so a font without that letter has 0 for both, here as in
        // the "no x" row.
        QTest::newRow("upper case only") << "upper.ttf" << QStringList{"UncompleteLower", "Boxed"} << 0 << 0;
        QTest::newRow("lower case only") << "lower.ttf" << QStringList{"UncompleteUpper", "Boxed"} << 40 << 50;
        QTest::newRow("boxed") << "boxed.ttf" << QStringList{"Boxed"} << 40 << 50;
        QTest::newRow("small capitals") << "smallcaps.ttf" << QStringList{"Smallcaps"} << 34 << 49;
        // One missing letter is enough to make a case incomplete: 'x' for the lower case here, 'L'
        // for the upper case in the next row. Unlike the fonts that lack a whole case, these two
        // are not Boxed.
        QTest::newRow("no x") << "nox.ttf" << QStringList{"UncompleteLower"} << 0 << 0;
        QTest::newRow("no L") << "nol.ttf" << QStringList{"UncompleteUpper"} << 40 << 50;
        // The equal advances alone must give Monospace, without help from the flag in the font.
        QTest::newRow("one advance, flag clear") << "fixedadvance.ttf" << QStringList{"Monospace"} << 40 << 50;
    }

    void styleRules()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        QFETCH(int, hwi);
        QFETCH(int, hhe);

        const StaticFontPtr font = analyse(m_fixtures.filePath(file), false);
        QVERIFY(font);
        // Each of these five words is checked both ways, so a word that turns up unexpectedly
        // fails the row too. Other words in the record are ignored.
        const QStringList rules{"UncompleteUpper", "UncompleteLower", "Boxed", "Smallcaps", "Monospace"};
        const QStringList names = font->otherInfo2().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &rule : rules)
            QVERIFY2(names.contains(rule) == expected.contains(rule), qPrintable(rule + ": " + font->otherInfo2()));
        QVERIFY2(qAbs(font->hwi() - hwi) <= 1, qPrintable(QString::number(font->hwi())));
        QVERIFY2(qAbs(font->hhe() - hhe) <= 1, qPrintable(QString::number(font->hhe())));
        QCOMPARE(int(font->serifStyle()), 0);
    }

    void flatTextHasNoWeight()
    {
        const StaticFontPtr font = analyse(m_fixtures.filePath(QStringLiteral("flat.ttf")), false);
        QVERIFY(font);
        // -1 marks a weight that could not be measured, which keeps it apart from real weights
        // such as the positive one of DejaVu Sans.
        QCOMPARE(font->hwe(), -1);
    }

    void withoutCapitalOIsSymbol()
    {
        // The reduced set holds no 'O': the symbol test asks for it and finds none.
        const StaticFontPtr font = analyse(m_fixtures.filePath(QStringLiteral("lower.ttf")));
        QVERIFY(font);
        QVERIFY2(font->isSymbol(), qPrintable(font->otherInfo2()));
        // The analysis ran with features, yet the score is 0: a symbol font gets no smart choice
        // score.
        QCOMPARE(font->smartChoiceAll(), 0);
    }

    void noLMeansNoSerif()
    {
        // With features the classifier runs: without 'L' the serif measure
        // stays at "no serif" and the plain name says nothing either.
        const StaticFontPtr font = analyse(m_fixtures.filePath(QStringLiteral("nol.ttf")));
        QVERIFY(font);
        QVERIFY2(!font->isSerif(), qPrintable(font->otherInfo2()));
    }

    void serifMeasure_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("expected");

        QTest::newRow("stem of one width") << QStringList{"##..", "##..", "##..", "##..", "##..", "##..", "####",
                                                          "####"}
                                           << 100;
        QTest::newRow("sans L") << QStringList{"##....", "###...", "###...", "###...", "###...", "###...",
                                               "######", "######"}
                                << 100;
        // 250 is the ratio of the last ink columns in percent, 5 for the serif and 2 for the stem.
        // The widths, 6 and 3, would give 200.
        QTest::newRow("serif at the top") << QStringList{"######", "###...", "###...", "###...", "###...", "###...",
                                                         "######", "######"}
                                          << 250;
        // Here the top is narrower than the stem below it. The result 6666 lies far above 120, so
        // a font with a plain name would count as serif.
        QTest::newRow("stem wider below the serif rows") << QStringList{"#.....", "#.....", "###...", "######",
                                                                        "######", "######", "######", "######"}
                                                         << 6666;
        // The stem's last ink column is 0, which cannot serve as a divisor. The result is then 0,
        // the same as for a matrix without ink, and does not count as serif.
        QTest::newRow("hairline stem") << QStringList{"#.....", "#.....", "#.....", "######", "######", "######",
                                                      "######", "######"}
                                       << 0;
        QTest::newRow("no ink") << QStringList{"....", "...."} << 0;
    }

    void serifMeasure()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, expected);
        QCOMPARE(vez::FontMeasurements::serifMeasure(matrixOf(rows)), expected);
    }

    void italicAngle_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("expected");

        QTest::newRow("upright") << QStringList{"#...", "#...", "#...", "#...", "#...", "#...", "#...", "#...", "#...",
                                                "#..."}
                                 << 0;
        // One pixel over 4 rows would be about 14 degrees, yet the result has to be 0: so small a
        // shift is not taken as a slant.
        QTest::newRow("one pixel apart counts as upright")
            << QStringList{".#..", ".#..", ".#..", ".#..", ".#..", "#...", "#...", "#...", "#...", "#..."} << 0;
        // Left edges 3 pixels apart over 4 rows: asin(3/5) = 36.87 degrees.
        QTest::newRow("leaning right") << QStringList{"...#", "...#", "...#", "...#", "..#.", "..#.", ".#..", "#...",
                                                      "#...", "#..."}
                                       << 36;
        // The mirrored shape gives the same angle with a minus sign. 36.87 becomes 36 and -36.87
        // becomes -36, so the fraction is cut off towards zero; rounding down would give -37.
        QTest::newRow("leaning left") << QStringList{"#...", "#...", "#...", "#...", ".#..", ".#..", "..#.", "...#",
                                                     "...#", "...#"}
                                      << -36;
        // Without ink in the lower rows there is no second edge to compare with, and the font
        // counts as upright.
        QTest::newRow("no ink below") << QStringList{"#...", "#...", "#...", "#...", "....", "....", "....", "....",
                                                     "....", "...."}
                                      << 0;
    }

    void italicAngle()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, expected);
        QCOMPARE(vez::FontMeasurements::italicAngle(matrixOf(rows)), expected);
    }

    void smallCapsRatios_data()
    {
        QTest::addColumn<QList<double>>("ratios");
        QTest::addColumn<bool>("expected");
        QTest::newRow("equal") << QList<double>{1.4, 1.4, 1.4, 1.4, 1.4, 1.4} << true;
        // The limit is inclusive: 1.4 x 1.05 = 1.47 still passes. In the next row 1.471 is only
        // 3.3% above the mean of 1.4237 but 5.07% above 1.4, so single ratios are compared and not
        // their mean.
        QTest::newRow("within 5%") << QList<double>{1.4, 1.47, 1.4} << true;
        QTest::newRow("beyond 5%") << QList<double>{1.4, 1.471, 1.4} << false;
        QTest::newRow("regular face") << QList<double>{1.4, 1.4, 0.97, 0.97, 0.97, 1.3} << false;
        // A ratio of 0 must give false and must not lead to a division by zero.
        QTest::newRow("zero height") << QList<double>{0.0, 1.0} << false;
    }

    void smallCapsRatios()
    {
        QFETCH(QList<double>, ratios);
        QFETCH(bool, expected);
        QCOMPARE(vez::FontMeasurements::isSmallCapsRatios(ratios), expected);
    }

private:
    // A member, so that the generated fonts last for all tests; the folder is removed together
    // with the test object.
    QTemporaryDir m_fixtures;
};

// As the class is defined in a .cpp file, its moc output has to follow the definition.
ORV_REGISTER_TEST(TestFontMeasurements)
#include "tst_fontmeasurements.moc"

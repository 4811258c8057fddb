/*
 * Checks font metrics in two ways: against fixed numbers for known fonts, and against what
 * FreeType itself reports for the same face. The usual path is to open an OrvFontFile, set its
 * pixel size and then question an OrvFontMetrics that was given a pointer to it, so the file is
 * declared first and outlives the metrics. That object has to follow later changes of size and
 * correction, which some tests rely on. Direct FreeType calls work on the file's own face and so
 * disturb its glyph slot. The correction triple is also tested alone, as text and in a data
 * stream.
 */
#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"

#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvfontmetrics.h"

#include <QDataStream>
#include <QVariant>

#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

using namespace fontlibtest;
using Correction = OrvFontMetrics::MetricsCorrection;

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the slot it is named after, which then runs once per row.
class TestFontMetrics : public QObject
{
    Q_OBJECT
private slots:
    void correctionText_data();
    void correctionText();
    void correctionStream();
    void agreesWithFreeType_data();
    void agreesWithFreeType();
    void dejaVuNumbers_data();
    void dejaVuNumbers();
    void correctedAscent();
    void textBoxes();
    void computedCorrection();
    void correctionWithoutInk();
    void closedFile();
    void glyphAfterSizeChange();
};

void TestFontMetrics::correctionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::newRow("not set") << "-1.0000E+00;-1.0000E+00;-1.0000E+00" << -1.0 << -1.0 << -1.0;
    QTest::newRow("four digits") << "8.2759E-01;1.2500E+00;7.8000E-01" << 0.82759 << 1.25 << 0.78;
    QTest::newRow("large") << "2.4000E+01;3.0000E-03;1.0000E+00" << 24.0 << 0.003 << 1.0;
}

void TestFontMetrics::correctionText()
{
    QFETCH(QString, text);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    const Correction correction(x, y, z);
    QCOMPARE(correction.toString(), text);
    // Parsing gives back an equal correction because the rows hold no more digits than the text
    // keeps. A value with more digits is rounded, as 0.8275862 is below, and would not come back
    // exactly.
    QCOMPARE(Correction::fromString(text), correction);
    QCOMPARE(Correction::fromString(text).toString(), text);
    QCOMPARE(Correction(0.8275862, 1, 1).toString().section(QLatin1Char(';'), 0, 0), QStringLiteral("8.2759E-01"));

    // Damaged text never becomes a set correction.
    QVERIFY(!Correction::fromString(QStringLiteral("1;2")).isSet());
    QCOMPARE(Correction::fromString(QStringLiteral("1;2")), Correction());
    QCOMPARE(Correction::fromString(QStringLiteral("a;b;c")), Correction());
    QCOMPARE(Correction::fromString(QStringLiteral("1;;2")), Correction());
    QCOMPARE(Correction::fromString(QString()), Correction());
    // One bad field is enough to make the whole correction count as not set. NaN needs its own
    // case: it compares false with everything, so a check written as x <= 0 would let it through.
    QVERIFY(!Correction(0, 0, 0).isSet());
    QVERIFY(!Correction(-2, 1, 1).isSet());
    QVERIFY(!Correction(qQNaN(), 1, 1).isSet());
    QVERIFY(Correction(1.2, 0.9, 0.78).isSet());
}

void TestFontMetrics::correctionStream()
{
    OrvFontFile file(orvtest::dejaVuSans());
    OrvFontMetrics metrics(&file);
    // The lookup by name finds a type only once it is registered, so it comes after an
    // OrvFontMetrics has been built.
    const int type = QMetaType::type("OrvFontMetrics::MetricsCorrection");
    QVERIFY(type != QMetaType::UnknownType);

    const Correction correction(1.2, 0.9, 0.78);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(correction);
    }
    // Qt writes the type id (4), a null flag (1), the length of the type name (4), the name with
    // its closing zero (34) and three doubles (24), 67 bytes in total. Renaming the type or adding
    // a field changes the stored form and fails here.
    QCOMPARE(bytes.size(), 4 + 4 + int(sizeof("OrvFontMetrics::MetricsCorrection")) + 1 + 24);
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    QCOMPARE(back.value<Correction>(), correction);
}

void TestFontMetrics::agreesWithFreeType_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pixels");
    // Four sizes for three kinds of font file. The Type 1 face has no OS/2 table, so it covers the
    // second branch of the ascent check.
    for (int pixels : {11, 24, 50, 97}) {
        QTest::addRow("DejaVu Sans %d", pixels) << orvtest::dejaVuSans() << pixels;
        QTest::addRow("Nimbus Sans CFF %d", pixels) << nimbusSansOtf() << pixels;
        QTest::addRow("C059 Type 1 %d", pixels) << madeFonts() + "/C059BI.pfm" << pixels;
    }
}

void TestFontMetrics::agreesWithFreeType()
{
    QFETCH(QString, path);
    QFETCH(int, pixels);
    OrvFontFile file(path);
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(pixels));
    OrvFontMetrics metrics(&file);
    FT_Face face = file.privatePart()->face();
    const FT_Size_Metrics size = face->size->metrics;

    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2) {
        // Font units times the 16.16 scale give 26.6 pixels, and the shift drops the fraction:
        // 1426, or 22.28 pixels, becomes 22. Rounding here would differ from the metrics by a
        // pixel at some sizes.
        QCOMPARE(metrics.ascent(), int(FT_MulFix(os2->usWinAscent, size.x_scale) >> 6));
        QCOMPARE(metrics.descent(), int(FT_MulFix(os2->usWinDescent, size.x_scale) >> 6));
    } else {
        QCOMPARE(metrics.ascent(), int(size.ascender >> 6));
        // FreeType's descender is negative below the baseline, so it is negated before the shift.
        // Shifting first would round away from zero.
        QCOMPARE(metrics.descent(), int(-size.descender >> 6));
    }
    // Height less ascender plus the negative descender is the gap between lines. With an ascent of
    // 22, a descent of 5 and no gap, the line height is 22 + 5 + 1 = 28.
    QCOMPARE(metrics.lineHeight(), int((size.height - size.ascender + size.descender) >> 6) + metrics.ascent()
                                       + metrics.descent() + 1);

    // Advances with kerning, against FreeType's own numbers.
    const QString text = QStringLiteral("AVATar To Wyvern gjQy@");
    int kernedPairs = 0;
    for (int i = 0; i + 1 < text.size(); ++i) {
        const uint glyph = file.glyphIndex(text.at(i).unicode());
        const uint next = file.glyphIndex(text.at(i + 1).unicode());
        FT_Fixed advance = 0;
        QCOMPARE(FT_Get_Advance(face, glyph, FT_LOAD_DEFAULT, &advance), FT_Error(0));
        FT_Vector kerning{0, 0};
        FT_Get_Kerning(face, glyph, next, FT_KERNING_DEFAULT, &kerning);
        QCOMPARE(metrics.advance(glyph), int(advance >> 16));
        // The advance is cut to whole pixels, while the kerning is rounded to the nearest: -100 in
        // 26.6 is -1.56 pixels, and (-100 + 32) >> 6 gives -2.
        QCOMPARE(metrics.advance(glyph, next), int(advance >> 16) + int((kerning.x + 32) >> 6));
        kernedPairs += metrics.advance(glyph, next) != metrics.advance(glyph);
    }
    // A face with kerning must show it somewhere in this text, and a face without it must show
    // none. The text therefore has to keep pairs such as AV and To.
    QCOMPARE(kernedPairs > 0, bool(FT_HAS_KERNING(face)));

    // Ink boxes agree with FreeType's own rendering of the same glyph, and
    // lie inside the glyph's box.
    for (QChar c : QStringLiteral("gjQy@AVH.")) {
        const uint glyph = file.glyphIndex(c.unicode());
        const QRect ink = metrics.boundingRect(glyph);
        const QRect box = metrics.glyphRect(glyph);
        QVERIFY(FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0);
        // The direct load replaced the glyph in the slot shared with the file, so the file must
        // not take the slot for what it loaded itself.
        file.privatePart()->forgetLoadedGlyph();
        QVERIFY(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0);
        const FT_Bitmap &bitmap = face->glyph->bitmap;
        QRect rendered;
        for (int row = 0; row < int(bitmap.rows); ++row) {
            for (int col = 0; col < int(bitmap.width); ++col) {
                if (bitmap.buffer[row * bitmap.pitch + col] == 0)
                    continue;
                // bitmap_top counts rows upwards from the baseline. With a value of 18 the first
                // row lands at y -17 and the last row above the baseline at y 0, which is the
                // convention of the metrics.
                const QPoint p(face->glyph->bitmap_left + col, row + 1 - face->glyph->bitmap_top);
                rendered = rendered.united(QRect(p, QSize(1, 1)));
            }
        }
        QCOMPARE(ink, rendered);
        QVERIFY2(box.contains(ink), qPrintable(QString(c)));
        // With an advance of 18, a left bearing of 2 and a box 15 wide, the right bearing is 18 -
        // 2 - 15 + 1 = 2.
        QCOMPARE(metrics.rightBearing(glyph), metrics.advance(glyph) - metrics.leftBearing(glyph) - box.width() + 1);
    }
}

void TestFontMetrics::dejaVuNumbers_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("ascent");
    QTest::addColumn<int>("descent");
    // Fixed numbers also catch a mistake that a comparison with FreeType would share. They show
    // the cut to whole pixels: a descent of at least 23 at size 100 is at least 11.5 at size 50,
    // yet 11 is expected.
    QTest::newRow("24") << 24 << 22 << 5;
    QTest::newRow("50") << 50 << 46 << 11;
    QTest::newRow("100") << 100 << 92 << 23;
}

void TestFontMetrics::dejaVuNumbers()
{
    QFETCH(int, pixels);
    QFETCH(int, ascent);
    QFETCH(int, descent);
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(pixels));
    OrvFontMetrics metrics(&file);
    QCOMPARE(metrics.ascent(), ascent);
    QCOMPARE(metrics.descent(), descent);
}

void TestFontMetrics::correctedAscent()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    file.setMetricsCorrection(Correction(1.2, 0.9, 0.78));
    QVERIFY(file.setPixelSize(50));
    OrvFontMetrics metrics(&file);
    // Without a correction the ascent at this size is 46. The expected 39 equals 0.78 times 50,
    // while the descent stays at 11.
    QCOMPARE(metrics.ascent(), 39);
    QCOMPARE(metrics.descent(), 11);
}

void TestFontMetrics::textBoxes()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(30));
    OrvFontMetrics metrics(&file);

    // Glyph 0 stands for a missing character and must take no room in a line.
    QCOMPARE(metrics.advance(0), 0);
    QCOMPARE(metrics.rightBearing(file.glyphIndex(' ')), 0);

    // Even an empty line has a box one pixel wide and of full height, so a caller can still place
    // it. QRect edges are inclusive, so that height is ascent + descent + 1.
    const QRect empty = metrics.lineBoundingRect(QString());
    QCOMPARE(empty.width(), 1);
    QCOMPARE(empty.top(), -metrics.ascent());
    QCOMPARE(empty.bottom(), metrics.descent());

    const QRect one = metrics.textBoundingRect(QStringLiteral("A"));
    // CR LF has to count as one break. Counted as two, it would add a second line height.
    const QRect crlf = metrics.textBoundingRect(QStringLiteral("A\r\nB"));
    QCOMPARE(crlf, metrics.textBoundingRect(QStringLiteral("A\nB")));
    QCOMPARE(crlf, metrics.textBoundingRect(QStringLiteral("A\rB")));
    QCOMPARE(crlf.height(), one.height() + metrics.lineHeight());

    const uint h = file.glyphIndex('H');
    // The leading blank adds no ink of its own but moves the ink of the H by its advance.
    const QRect ink = metrics.lineInkRect(QStringLiteral(" H"));
    QCOMPARE(ink.left(), metrics.advance(file.glyphIndex(' ')) + metrics.boundingRect(h).left());
    QCOMPARE(ink, metrics.boundingRect(h).translated(metrics.advance(file.glyphIndex(' ')), 0));

    // The second argument is a number of characters. A count past the end, or -1, means the whole
    // text.
    QCOMPARE(metrics.textWidth(QStringLiteral("abc"), 2), metrics.textWidth(QStringLiteral("ab")));
    QCOMPARE(metrics.textWidth(QStringLiteral("abc"), 7), metrics.textWidth(QStringLiteral("abc"), -1));
    QVERIFY(metrics.textWidth(QStringLiteral("abc")) > metrics.textWidth(QStringLiteral("ab")));
}

void TestFontMetrics::computedCorrection()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    // An odd size, unlike the 24 used for measuring, shows that the file gets its former size
    // back.
    QVERIFY(file.setPixelSize(17));
    OrvFontMetrics metrics(&file);
    const Correction latin = metrics.computeMetricsCorrection(127, 24);
    QVERIFY(latin.isSet());
    QCOMPARE(file.pixelSize(), 17);
    QVERIFY(latin.x > 0.5 && latin.x < 1.5);
    const Correction full = metrics.computeMetricsCorrection(-1, 24);
    QVERIFY(full.isSet());
    // The full set includes the characters up to 127, so its ink is at least as tall and its
    // factor at most as large.
    QVERIFY(full.x <= latin.x);
    const Correction firstTen = metrics.metricsCorrectionFromCharacters(24, file.characters(-1), -1, 10);
    QVERIFY(firstTen.isSet());
    // The single walk gives both corrections exactly as the separate ones.
    Correction latinOfBoth;
    QCOMPARE(metrics.computeMetricsCorrections(127, 24, &latinOfBoth), full);
    QCOMPARE(latinOfBoth, latin);
    QCOMPARE(file.pixelSize(), 17);

    // With the correction, the reference ink spans about the asked size.
    file.setMetricsCorrection(latin);
    QVERIFY(file.setPixelSize(60));
    int top = INT_MAX;
    int bottom = INT_MIN;
    // Stopping at the first code above 127 relies on the characters coming in ascending order.
    for (ushort c : file.characters(-1)) {
        if (c > 127)
            break;
        const QRect r = metrics.characterRect(c);
        // Blanks have a box of at most one pixel and would pull the span towards the baseline.
        if (r.width() > 1 || r.height() > 1) {
            top = qMin(top, r.top());
            bottom = qMax(bottom, r.bottom());
        }
    }
    QVERIFY2(qAbs(bottom - top - 60) <= 2, qPrintable(QString::number(bottom - top)));
}

void TestFontMetrics::correctionWithoutInk()
{
    OrvFontFile file(madeFonts() + QStringLiteral("/blank.ttf"));
    QVERIFY(file.open(0));
    OrvFontMetrics metrics(&file);
    // Without ink there is no height to derive a factor from, so the result must be the default,
    // not a division by zero.
    QCOMPARE(metrics.computeMetricsCorrection(127, 24), Correction());
}

void TestFontMetrics::closedFile()
{
    // The file is never opened, so there is no face to ask. The answers must be zero, null or not
    // set.
    OrvFontFile file(orvtest::dejaVuSans());
    OrvFontMetrics metrics(&file);
    QCOMPARE(metrics.ascent(), 0);
    QCOMPARE(metrics.lineHeight(), 0);
    QCOMPARE(metrics.advance(36), 0);
    QVERIFY(metrics.glyphRect(36).isNull());
    QVERIFY(metrics.boundingRect(36).isNull());
    QVERIFY(metrics.lineBoundingRect(QStringLiteral("x")).isNull());
    QCOMPARE(metrics.textWidth(QStringLiteral("x")), 0);
    QCOMPARE(metrics.computeMetricsCorrection(127, 24), Correction());
}

// The glyph slot still holding a glyph when the size changes must not answer
// for the same glyph at the new size.
void TestFontMetrics::glyphAfterSizeChange()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    OrvFontMetrics metrics(&file);
    QVERIFY(file.setPixelSize(24));
    const QRect small = metrics.characterRect('H');
    QVERIFY(file.setPixelSize(100));
    const QRect large = metrics.characterRect('H');
    QVERIFY(file.setPixelSize(24));
    QCOMPARE(metrics.characterRect('H'), small);

    OrvFontFile fresh(orvtest::dejaVuSans());
    QVERIFY(fresh.open(0));
    QVERIFY(fresh.setPixelSize(100));
    QCOMPARE(large, OrvFontMetrics(&fresh).characterRect('H'));
    // The sizes differ by a factor of about 4.2. Asking for more than 3 leaves room for rounding
    // and hinting.
    QVERIFY(large.height() > 3 * small.height());
}

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included
// below.
ORV_REGISTER_TEST(TestFontMetrics)
#include "tst_fontmetrics.moc"

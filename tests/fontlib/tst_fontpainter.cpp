/*
 * Draws text and single characters with the font painter and checks the pixels that come out. Two
 * paths are covered: rendering into a new indexed image, where a pixel's index is its coverage,
 * and drawing through a QPainter onto an ARGB image, where alpha shows the ink. Expected positions
 * come from OrvFontMetrics on the same file, and one test compares the ink with FreeType's own
 * bitmap. Some tests also save images in the build folder for people to look at. Images are read
 * after their QPainter has ended.
 */
#include "fontlibfixtures.h"
#include "orvtest.h"
#include "testpaths.h"

#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPainter>

using namespace fontlibtest;

class TestFontPainter : public QObject
{
    Q_OBJECT
private slots:
    void colorTables();
    void helloImage();
    void longTextImage();
    void coverageSaturates();
    void wrapping_data();
    void wrapping();
    void leftEdges();
    void bottomBaselines();
    void wholeCharacterInItsBox_data();
    void wholeCharacterInItsBox();
    void imagesForPeople();
    void sampleLines();
    void damagedWindowsMetrics_data();
    void damagedWindowsMetrics();
    void watermarkAndSystemFont();
    void nothingToDraw();
};

namespace {

QString outputFolder()
{
    // The path is returned without a closing slash, so callers put one before the file name.
    // mkpath() also succeeds when the folder is already there.
    const QString folder = orvtest::buildPath(QStringLiteral("fontlib-images"));
    QDir().mkpath(folder);
    return folder;
}

// Leftmost column and lowest row holding ink, in an ARGB image.
QRect inkBox(const QImage &image)
{
    // The box starts null and stays null when no pixel has any alpha, which the tests use to tell
    // that nothing was drawn. The faintest alpha counts as ink.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

QImage transparentImage(const QSize &size)
{
    // A new QImage holds undefined pixels. Without the fill, inkBox() would report ink that nobody
    // drew.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

void TestFontPainter::colorTables()
{
    // The table turns coverage into alpha: entry i is the given colour with alpha i, not
    // premultiplied, so entry 128 of 0xFF336699 is 0x80336699. The alpha of the given colour is
    // ignored, as the last case shows with 0x00336699.
    const QVector<QRgb> black = OrvFontPainter::colorTable(0xFF000000);
    QCOMPARE(black.size(), 256);
    QCOMPARE(black.at(255), QRgb(0xFF000000));
    QCOMPARE(black.at(0), QRgb(0));
    QCOMPARE(OrvFontPainter::colorTable(0xFF336699).at(128), QRgb(0x80336699));
    QCOMPARE(OrvFontPainter::colorTable(0x00336699).at(255), QRgb(0xFF336699));
}

void TestFontPainter::longTextImage()
{
    // Every line may be as tall as a glyph box allows, not the whole text.
    OrvFontPainter::TextImageOptions options;
    QStringList lines;
    for (int i = 1; i <= 20; ++i)
        lines.append(QStringLiteral("Line %1 of a long sample text").arg(i));
    options.text = lines.join(QLatin1Char('\n'));
    QImage image;
    // The image must not be limited to the height of one glyph box, which would cut off the later
    // lines.
    QVERIFY(OrvFontPainter::renderText(orvtest::dejaVuSans(), options, image, 0, 0, Qt::AlignLeft, false, 0));
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    // The size is set from the same options that renderText() got, so that the line height
    // measured here is the one used in the image.
    file.setPointSize(options.pointSize, options.dpi);
    const int lineHeight = OrvFontMetrics(&file).lineHeight();
    // Nineteen line steps and the ink of the first line.
    QVERIFY2(image.height() > 19 * lineHeight, qPrintable(QString::number(image.height())));
}

void TestFontPainter::helloImage()
{
    OrvFontPainter::TextImageOptions options;
    options.text = QStringLiteral("Hello");
    QImage plain;
    QVERIFY(OrvFontPainter::renderText(orvtest::dejaVuSans(), options, plain, 0, 0, Qt::AlignLeft, false, 0));
    QCOMPARE(plain.format(), QImage::Format_Indexed8);
    QCOMPARE(plain.colorTable().at(255), QRgb(0xFF000000));
    QCOMPARE(plain.colorTable().at(0), QRgb(0));
    // The image just encloses the ink.
    const auto rowHasInk = [&plain](int y) {
        for (int x = 0; x < plain.width(); ++x)
            if (plain.pixelIndex(x, y))
                return true;
        return false;
    };
    const auto columnHasInk = [&plain](int x) {
        for (int y = 0; y < plain.height(); ++y)
            if (plain.pixelIndex(x, y))
                return true;
        return false;
    };
    QVERIFY(rowHasInk(0) && rowHasInk(plain.height() - 1));
    QVERIFY(columnHasInk(0) && columnHasInk(plain.width() - 1));
    QVERIFY(plain.height() > 50 && plain.width() > 150);

    options.margins = true;
    options.leftMargin = 10;
    options.rightMargin = 10;
    options.topMargin = 5;
    options.bottomMargin = 5;
    options.color = 0xFF336699;
    QImage framed;
    QVERIFY(OrvFontPainter::renderText(orvtest::dejaVuSans(), options, framed, 0, 0, Qt::AlignLeft, false, 0));
    // The margins add 10 + 10 columns and 5 + 5 rows. The glyphs must not change, only move, so
    // pixel (2, 2) of the plain image is found at (12, 7). Comparing indexes keeps the new colour
    // out of it.
    QCOMPARE(framed.size(), plain.size() + QSize(20, 10));
    QCOMPARE(framed.pixelIndex(12, 7), plain.pixelIndex(2, 2));
    QCOMPARE(framed.colorTable().at(255), QRgb(0xFF336699));
    QVERIFY(framed.convertToFormat(QImage::Format_ARGB32).save(outputFolder() + QStringLiteral("/hello.png")));
}

void TestFontPainter::coverageSaturates()
{
    QImage image(4, 2, QImage::Format_Indexed8);
    image.fill(0);
    OrvFontPainter::Indexed8PaintDevice device(&image);
    // Creating the device has already given the image a black colour table in which the index is
    // the alpha.
    QCOMPARE(image.colorTable().at(100), qRgba(0, 0, 0, 100));
    // The arguments are x, y, width and coverage. Where the first two spans overlap, 200 + 100
    // must stop at 255; wrapping round in a byte would leave 44, a hole where two glyphs touch.
    device.drawSpan(0, 0, 3, 200);
    device.drawSpan(1, 0, 3, 100);
    device.save();
    device.translate(1, 1);
    // The shift by (1, 1) moves the start to x 0 in row 1, and the ten pixels are clipped to the
    // four that the image has.
    device.drawSpan(-1, 0, 10, 7);
    device.restore();
    // Row 5 lies outside the two rows of the image, so this span must be dropped without writing
    // to memory.
    device.drawSpan(0, 5, 2, 9);
    QCOMPARE(image.pixelIndex(0, 0), 200);
    QCOMPARE(image.pixelIndex(1, 0), 255);
    QCOMPARE(image.pixelIndex(3, 0), 100);
    QCOMPARE(image.pixelIndex(0, 1), 7);
    QCOMPARE(image.pixelIndex(3, 1), 7);
}

void TestFontPainter::wrapping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fitting");
    QTest::addColumn<QStringList>("lines");
    // The fitting column is not a result: its width sets the limit for the wrapping. The blank at
    // a break belongs to neither line.
    QTest::newRow("two words fit") << "one two three" << "one two" << QStringList{"one two", "three"};
    // A word wider than the limit gets a line to itself and is not split.
    QTest::newRow("long word alone") << "a incomprehensibilities b" << "a b"
                                     << QStringList{"a", "incomprehensibilities", "b"};
    QTest::newRow("empty paragraph dropped") << "one\n\nthree" << "one three" << QStringList{"one", "three"};
    QTest::newRow("CR LF") << "one\r\ntwo\rthree" << "one two three" << QStringList{"one", "two", "three"};
    QTest::newRow("full stop joins") << "Hi there." << "Hi there." << QStringList{"Hi there."};
    // Closing punctuation and text made of symbols are drawn as typed.
    QTest::newRow("trailing punctuation") << "Hello world!!" << "Hello world!!" << QStringList{"Hello world!!"};
    QTest::newRow("quoted") << "\"Hi.\"" << "\"Hi.\"" << QStringList{"\"Hi.\""};
    QTest::newRow("symbols only") << QStringLiteral("\u2192 \u2605") << QStringLiteral("\u2192 \u2605")
                                  << QStringList{QStringLiteral("\u2192 \u2605")};
    QTest::newRow("symbol at a break") << "Yacht & fjord" << "Yacht &" << QStringList{"Yacht &", "fjord"};
    // No line starts with punctuation that closes what comes before it.
    QTest::newRow("comma at a break") << "sit amet, consectetur" << "sit amet," << QStringList{"sit amet,", "consectetur"};
    // The limit has room for "sit amet" but not for the comma. The comma may not start a line, so
    // the whole word moves down with it.
    QTest::newRow("comma that does not fit") << "sit amet, consectetur" << "sit amet" << QStringList{"sit", "amet,", "consectetur"};
    // The limit fits the word without its full stop. The stop stays all the same, so a line may
    // end up wider than the limit.
    QTest::newRow("full stop at a break") << "aliqua. Ut" << "aliqua" << QStringList{"aliqua.", "Ut"};
    QTest::newRow("blank before a colon") << "Note : here" << "Note" << QStringList{"Note :", "here"};
    // Text of blanks gives no line at all, while blanks before a first word are kept, as in the
    // next row.
    QTest::newRow("blanks only") << "   " << "x" << QStringList{};
    QTest::newRow("leading blanks kept") << "  one two" << "  one two" << QStringList{"  one two"};
}

void TestFontPainter::wrapping()
{
    QFETCH(QString, text);
    QFETCH(QString, fitting);
    QFETCH(QStringList, lines);
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(20));
    OrvFontMetrics metrics(&file);
    // Wrapping only measures, so no QPainter is needed.
    OrvFontPainter painter(nullptr, &file);
    // The extra pixel makes the fitting text fit even where an exact match would be refused.
    const QVector<OrvFontPainter::WrappedLine> wrapped = painter.wrapText(text, metrics.textWidth(fitting) + 1);
    QStringList texts;
    for (const auto &line : wrapped) {
        texts << line.text;
        // The stored width must belong to the final text, without the blank dropped at the break.
        // Alignment would be off otherwise.
        QCOMPARE(line.width, metrics.textWidth(line.text));
    }
    QCOMPARE(texts, lines);
}

void TestFontPainter::leftEdges()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(20));
    const QRect rect(200, 300, 100, 100);
    for (const QString &text : {QStringLiteral("W"), QStringLiteral("Wolf"), QStringLiteral("Wolf\nVine\nTea")}) {
        // The image is much larger than the rectangle, so ink that strays to the left of it would
        // still be seen.
        QImage image = transparentImage(QSize(600, 600));
        QPainter qp(&image);
        qp.setPen(Qt::black);
        OrvFontPainter painter(&qp, &file);
        QRect drawn;
        if (text.size() == 1)
            painter.drawCharacter(rect, Qt::AlignLeft | Qt::AlignTop, text.at(0).unicode());
        else
            painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop, text, &drawn);
        qp.end();
        // The ink itself must start at the edge, not the origin of the glyph, whose left bearing
        // would shift it. With several lines this is the leftmost ink of them all.
        QCOMPARE(inkBox(image).left(), 200);
        // Only drawText() reports the drawn area. For the single character the rectangle is still
        // null and there is nothing to compare.
        if (!drawn.isNull())
            QCOMPARE(drawn, inkBox(image));
    }
}

void TestFontPainter::bottomBaselines()
{
    OrvFontFile file(orvtest::dejaVuSans());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(20));
    OrvFontMetrics metrics(&file);
    const QRect rect(10, 10, 200, 120);
    OrvFontPainter painter(nullptr, &file);
    for (const QString &text : {QStringLiteral("HHH"), QStringLiteral("HH\nHH\nHH")}) {
        QImage canvas(300, 200, QImage::Format_Indexed8);
        canvas.fill(0);
        OrvFontPainter::Indexed8PaintDevice device(&canvas);
        QImage qimage = transparentImage(canvas.size());
        QPainter qp(&qimage);
        OrvFontPainter onPainter(&qp, &file);
        QRect drawn;
        onPainter.drawText(rect, Qt::AlignLeft | Qt::AlignBottom, text, &drawn);
        qp.end();
        // 'H' sits on the baseline: its lowest ink row is the baseline row.
        const int expected = text.contains('\n') ? rect.bottom() + 1 - metrics.descent() : rect.bottom() - metrics.descent();
        QCOMPARE(drawn.bottom(), expected);
        QCOMPARE(inkBox(qimage).bottom(), expected);
    }
}

void TestFontPainter::wholeCharacterInItsBox_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QChar>("character");
    for (QChar c : QStringLiteral("gjQy@Hp")) {
        QTest::addRow("DejaVu Sans %c 48", c.toLatin1()) << orvtest::dejaVuSans() << 48 << c;
        QTest::addRow("Nimbus Sans %c 31", c.toLatin1()) << nimbusSansOtf() << 31 << c;
    }
}

void TestFontPainter::wholeCharacterInItsBox()
{
    QFETCH(QString, path);
    QFETCH(int, pixels);
    QFETCH(QChar, character);
    OrvFontFile file(path);
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(pixels));
    OrvFontMetrics metrics(&file);
    // The character's box serves only for its size here. Centring has to put the glyph so that no
    // row or column falls outside an image of just that size.
    const QRect box = metrics.characterRect(character.unicode());

    // The image is exactly the character's box, as the feature images are.
    QImage image = transparentImage(box.size());
    {
        QPainter qp(&image);
        qp.setPen(Qt::black);
        OrvFontPainter(&qp, &file).drawCharacter(image.rect(), Qt::AlignCenter, character.unicode());
    }

    // FreeType's own rendering of the same glyph.
    FT_Face face = file.privatePart()->face();
    QVERIFY(FT_Load_Glyph(face, file.glyphIndex(character.unicode()), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0);
    // The glyph was loaded past the file into the slot they share, so the file has to drop what it
    // remembers about it.
    file.privatePart()->forgetLoadedGlyph();
    QVERIFY(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0);
    const FT_Bitmap &bitmap = face->glyph->bitmap;
    qint64 freeTypeInk = 0;
    int freeTypePixels = 0;
    for (int row = 0; row < int(bitmap.rows); ++row) {
        for (int col = 0; col < int(bitmap.width); ++col) {
            const int coverage = bitmap.buffer[row * bitmap.pitch + col];
            freeTypeInk += coverage;
            // Coverage of 1 or 2 is left out on both sides, as such faint pixels can vanish in the
            // painter's opacity steps.
            freeTypePixels += coverage > 2;
        }
    }
    qint64 ink = 0;
    int pixelsWithInk = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += qAlpha(image.pixel(x, y));
            pixelsWithInk += qAlpha(image.pixel(x, y)) > 2;
        }
    }
    // The painter's opacity steps cost a little coverage, never whole rows.
    QVERIFY2(qAbs(ink - freeTypeInk) * 100 <= freeTypeInk * 2,
             qPrintable(QStringLiteral("%1 of %2").arg(ink).arg(freeTypeInk)));
    QVERIFY2(qAbs(pixelsWithInk - freeTypePixels) * 100 <= freeTypePixels * 2,
             qPrintable(QStringLiteral("%1 of %2 pixels").arg(pixelsWithInk).arg(freeTypePixels)));
}

void TestFontPainter::imagesForPeople()
{
    OrvFontPainter::TextImageOptions line;
    line.pointSize = 36;
    line.dpi = 96;
    line.text = QStringLiteral("Quick wafting zephyrs vex bold Jim. AV To fi @ gjpqy");
    QImage lineImage;
    QVERIFY(OrvFontPainter::renderText(orvtest::dejaVuSerif(), line, lineImage, 0, 0, Qt::AlignLeft, false, 0));
    // The indexed image is converted so that its colours and alpha are stored directly in the PNG.
    QVERIFY(lineImage.convertToFormat(QImage::Format_ARGB32).save(outputFolder() + QStringLiteral("/line.png")));

    // A paragraph wrapped and centred in a box drawn through a QPainter.
    OrvFontFile file(nimbusSansOtf());
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(22));
    QImage page(420, 300, QImage::Format_ARGB32);
    page.fill(Qt::white);
    const QRect area(20, 20, 380, 260);
    QRect drawn;
    {
        QPainter qp(&page);
        qp.setPen(QColor(0xCC, 0xCC, 0xCC));
        qp.drawRect(area);
        qp.setPen(QColor(0x20, 0x30, 0x80));
        OrvFontPainter(&qp, &file)
            .drawText(area, Qt::AlignHCenter | Qt::AlignVCenter,
                      QStringLiteral("The quick brown fox jumps over the lazy dog, again and again, "
                                     "until the paragraph needs several lines.\n\nA second paragraph: "
                                     "Wolf, Yacht & fjord!"),
                      &drawn);
    }
    QVERIFY(area.contains(drawn));
    // More than 88 pixels at size 22 shows that the text really was wrapped into several lines.
    QVERIFY(drawn.height() > 4 * 22);
    // Centred: the free space left and right differs by at most a pixel or two.
    QVERIFY(qAbs((drawn.left() - area.left()) - (area.right() - drawn.right())) <= 24);
    QVERIFY(page.save(outputFolder() + QStringLiteral("/paragraph.png")));

    // Single characters centred in rectangles of their own box's size, side by side.
    QVERIFY(file.setPixelSize(64));
    OrvFontMetrics metrics(&file);
    QImage strip(600, 100, QImage::Format_ARGB32);
    strip.fill(Qt::white);
    {
        QPainter qp(&strip);
        int x = 10;
        for (QChar c : QStringLiteral("gjQy@Hp")) {
            const QRect cell(QPoint(x, 10), metrics.characterRect(c.unicode()).size());
            qp.setPen(QColor(0xFF, 0xB0, 0xB0));
            // drawRect() puts its right and bottom lines one pixel past the rectangle. For a cell
            // over columns 10 to 29 the frame falls on columns 9 and 30, so it never covers the
            // character.
            qp.drawRect(cell.adjusted(-1, -1, 0, 0));
            qp.setPen(Qt::black);
            OrvFontPainter(&qp, &file).drawCharacter(cell, Qt::AlignCenter, c.unicode());
            x += cell.width() + 12;
        }
    }
    QVERIFY(strip.save(outputFolder() + QStringLiteral("/characters.png")));
}

void TestFontPainter::sampleLines()
{
    OrvFontPainter::SampleLineOptions options;
    options.pixelSize = 40;
    QImage image(QSize(5, 5), QImage::Format_ARGB32);
    // An empty text is not a failure: the call returns true and replaces the image, 5 by 5 before,
    // with a null one.
    QVERIFY(OrvFontPainter::renderSampleLine(orvtest::dejaVuSans(), options, image, 0));
    QVERIFY(image.isNull());

    options.text = QStringLiteral("Sample gj");
    QVERIFY(OrvFontPainter::renderSampleLine(orvtest::dejaVuSans(), options, image, 0));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    // The image is cropped to the ink, so its height is near the 40 pixels asked for but not equal
    // to it.
    QVERIFY(image.height() <= 60 && image.height() > 30);
    options.metricsCorrection = OrvFontMetrics::MetricsCorrection(1.5, 1, 0.8);
    options.margins = true;
    options.leftMargin = 3;
    options.topMargin = 4;
    QImage corrected;
    QVERIFY(OrvFontPainter::renderSampleLine(orvtest::dejaVuSans(), options, corrected, 0));
    QVERIFY(corrected.height() > image.height());
    // A file that cannot be opened gives false, unlike the empty text above.
    QVERIFY(!OrvFontPainter::renderSampleLine(QStringLiteral("/nonexistent.ttf"), options, corrected, 0));
}

void TestFontPainter::damagedWindowsMetrics_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("Courier Prime Code") << debianFont(QStringLiteral("opentype/courier-prime/Courier Prime Code.otf"));
    QTest::newRow("Courier Prime Code Italic")
        << debianFont(QStringLiteral("opentype/courier-prime/Courier Prime Code Italic.otf"));
    // The Windows values are unsigned 16-bit numbers. A descent stored as -500 reads as 65036, far
    // taller than any glyph.
    QTest::newRow("negative descent") << madeFonts() + QStringLiteral("/winsigned.ttf");
    QTest::newRow("ascent of 30 ems") << madeFonts() + QStringLiteral("/winhuge.ttf");
}

// A Windows ascent or descent far beyond the face's glyphs is no metric:
// the face still gets its text images and sample lines.
void TestFontPainter::damagedWindowsMetrics()
{
    QFETCH(QString, path);
    // A font missing on the machine is reported here as such and not mistaken for one that fails
    // to open.
    QVERIFY(QFileInfo::exists(path));
    OrvFontFile file(path);
    QVERIFY(file.open(0));
    QVERIFY(file.setPixelSize(40));
    const OrvFontMetrics metrics(&file);
    // At 40 pixels this allows an ascent of over half an em up to one and a half, and a descent of
    // up to half an em. An ascent of 30 ems would be 1200 pixels.
    QVERIFY2(metrics.ascent() > 20 && metrics.ascent() <= 60, qPrintable(QString::number(metrics.ascent())));
    QVERIFY2(metrics.descent() > 0 && metrics.descent() <= 20, qPrintable(QString::number(metrics.descent())));

    OrvFontPainter::TextImageOptions options;
    options.pointSize = 20;
    options.text = QStringLiteral("Hamburgefonstiv gjpqy");
    QImage image;
    QVERIFY(OrvFontPainter::renderText(path, options, image, 0, 0, Qt::AlignLeft, false, 0));
    QVERIFY(!inkBox(image.convertToFormat(QImage::Format_ARGB32)).isEmpty());
    // A damaged ascent taken at face value would show up as an image far taller than this.
    QVERIFY(image.height() <= 3 * 20);

    OrvFontPainter::SampleLineOptions line;
    line.pixelSize = 40;
    line.text = options.text;
    QVERIFY(OrvFontPainter::renderSampleLine(path, line, image, 0));
    const QRect ink = inkBox(image.convertToFormat(QImage::Format_ARGB32));
    // A wrong metric could also place the text outside the image, so the ink is checked before the
    // sizes are compared.
    QVERIFY(!ink.isEmpty());
    // Cropped to the ink: the descenders are there.
    QCOMPARE(ink.size(), image.size());
    QVERIFY(image.height() > 40 * 3 / 4);
}

void TestFontPainter::watermarkAndSystemFont()
{
    QImage indexed(210, 58, QImage::Format_Indexed8);
    indexed.setColorTable(OrvFontPainter::colorTable(0xFF000000));
    indexed.fill(0);
    // The image is changed in place and also gets a new format, since it comes in as indexed and
    // leaves as ARGB. It was empty before, so the ink found below is the watermark's.
    QVERIFY(OrvFontPainter::applyWatermark(indexed, 0.5));
    QCOMPARE(indexed.format(), QImage::Format_ARGB32);
    QVERIFY(inkBox(indexed).width() > 150);

    QImage system;
    QVERIFY(OrvFontPainter::renderWithSystemFont(QFont(QStringLiteral("DejaVu Sans"), 20), Qt::red,
                                                 QStringLiteral("Fallback"), system, true, 0.3));
    QCOMPARE(system.format(), QImage::Format_ARGB32);
    // The image passed in was null, so the function has to create it as well as draw the text.
    QVERIFY(!inkBox(system).isNull());
}

void TestFontPainter::nothingToDraw()
{
    OrvFontFile closed(orvtest::dejaVuSans());
    QImage untouched(3, 3, QImage::Format_ARGB32);
    OrvFontPainter::TextImageOptions options;
    options.text = QStringLiteral("x");
    OrvFontPainter painter(nullptr, &closed);
    // With a file that is not open the call fails and must leave the caller's image as it was,
    // which the size of 3 by 3 shows.
    QVERIFY(!painter.renderTextImage(&closed, options, untouched, Qt::AlignLeft, false, 0));
    QCOMPARE(untouched.size(), QSize(3, 3));
    QVERIFY(!OrvFontPainter::renderText(QStringLiteral("/nonexistent.ttf"), options, untouched, 0, 0, 0, false, 0));

    QVERIFY(closed.open(0));
    options.text = QStringLiteral("   ");
    // The file is open now, but blanks leave no ink, and that too returns false and keeps the old
    // image.
    QVERIFY(!painter.renderTextImage(&closed, options, untouched, Qt::AlignLeft, false, 0));
    QCOMPARE(untouched.size(), QSize(3, 3));

    QImage image = transparentImage(QSize(50, 50));
    QPainter qp(&image);
    OrvFontPainter onPainter(&qp, &closed);
    QRect drawn(1, 2, 3, 4);
    onPainter.drawText(image.rect(), 0, QString(), &drawn);
    // With an empty text the rectangle is not written to, so a caller has to set it beforehand to
    // tell that nothing was drawn.
    QCOMPARE(drawn, QRect(1, 2, 3, 4));
    // This code point is in the private use area. The test expects no ink for it, not a
    // placeholder box.
    onPainter.drawCharacter(image.rect(), 0, 0xE000);
    qp.end();
    QVERIFY(inkBox(image).isNull());
}

ORV_REGISTER_TEST(TestFontPainter)
#include "tst_fontpainter.moc"

/*
 * Draws the same spans twice onto copies of one background, once with plain QPainter calls and
 * once through OrvFontPainter::PainterPaintDevice, and compares the images pixel by pixel. Both
 * painters get the same pen, clip, origin and antialiasing from setUpPainter(). The data rows vary
 * these and the image format, and state whether the device should write directly. A separate test
 * checks that the painter's opacity neither changes nor affects the spans.
 */
#include "orvtest.h"

#include "orvfontpainter.h"

#include <QPainter>

// Spans written straight into an image must come out exactly as the painter
// draws them (its pen at the coverage as opacity), and must leave the
// painter's state alone.
class TestPainterSpans : public QObject
{
    Q_OBJECT
private slots:
    void sameAsThePainter_data();
    void sameAsThePainter();
    void noStateChangePerSpan();
};

namespace {

// Columns of grey, colour and (for the formats with alpha) translucent and
// transparent pixels, so that every blend case meets every coverage.
QImage spanBackground(QImage::Format format, bool translucent)
{
    QImage image(300, 6, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The masks let the channels wrap around at different columns: at x = 40 red is 280 &
            // 0xFF = 24.
            QRgb pixel = qRgb((x * 7) & 0xFF, (x * 13 + y) & 0xFF, (x * 3) & 0xFF);
            if (translucent && x % 3 == 1)
                pixel = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), (x * 11) & 0xFF);
            // Comes after the translucent case and overrides it: x = 34 meets both conditions and
            // ends up transparent.
            if (translucent && x % 17 == 0)
                pixel = 0;
            // setPixel() stores a premultiplied pixel as it is given, so the colour has to be
            // multiplied by its alpha first.
            image.setPixel(x, y, format == QImage::Format_ARGB32_Premultiplied ? qPremultiply(pixel) : pixel);
        }
    }
    return image;
}

// What the painter did for every span before spans went into images.
void paintSpanWithPainter(QPainter &painter, int x, int y, int length, int coverage)
{
    // Coverage 0 to 255 becomes an opacity of 0 to 1. setOpacity() replaces the earlier value, so
    // spans don't add up.
    painter.setOpacity(coverage / 255.0);
    if (length < 2)
        painter.drawPoint(x, y);
    else
        painter.drawLine(x, y, x + length - 1, y);
}

// One span in logical coordinates, before the painter's translation is applied; coverage is 0 to
// 255.
struct SpanCase
{
    int x;
    int y;
    int length;
    int coverage;
};

// Every coverage once, spans of one to five pixels, some reaching past the
// image's edges.
QVector<SpanCase> spanCases()
{
    QVector<SpanCase> cases;
    for (int coverage = 0; coverage < 256; ++coverage)
        cases.append({coverage + (coverage % 7) - 4, coverage % 6, coverage % 5 + 1, coverage});
    // The image has columns 0 to 299 and rows 0 to 5. These spans cross the left and the right
    // edge and lie just above and just below it, though an origin of (2, 1) moves the one at y =
    // -1 into row 0.
    cases.append({-3, 2, 10, 200});
    cases.append({295, 3, 10, 77});
    cases.append({40, -1, 10, 255});
    cases.append({40, 6, 10, 255});
    return cases;
}

void setUpPainter(QPainter &painter, const QPen &pen, const QRect &clip, const QPoint &origin, bool antialiased)
{
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    // A null rectangle stands for no clipping. The clip is set before the translation, so it is in
    // image coordinates and doesn't move with the origin.
    if (!clip.isNull())
        painter.setClipRect(clip);
    painter.translate(origin);
}

} // namespace

void TestPainterSpans::sameAsThePainter_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("translucent");
    QTest::addColumn<QPen>("pen");
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<bool>("antialiased");
    // Whether isDirect() must be true. It speaks for the device, not for single pixels: the
    // translucent ARGB32 row expects true although some of its pixels go through the painter.
    QTest::addColumn<bool>("direct");

    const QPen black(Qt::black);
    const QPen colour(QColor(0x33, 0x66, 0xCC));
    const QPen halfBlue(QColor(0, 0, 255, 128));
    // Width 0 makes a cosmetic pen, one pixel wide whatever the transformation.
    QPen cosmetic(Qt::black, 0);
    const int argb = QImage::Format_ARGB32;
    const int premultiplied = QImage::Format_ARGB32_Premultiplied;
    const int rgb = QImage::Format_RGB32;

    // The analysis: black on an opaque unpremultiplied image.
    QTest::newRow("ARGB32, opaque, black") << argb << false << black << QRect() << QPoint() << false << true;
    QTest::newRow("ARGB32, opaque, moved and clipped")
        << argb << false << colour << QRect(10, 1, 200, 3) << QPoint(5, -1) << false << true;
    // Translucent unpremultiplied pixels are left to the painter.
    QTest::newRow("ARGB32, translucent") << argb << true << halfBlue << QRect() << QPoint() << false << true;
    // Previews and the character map: premultiplied, transparent background.
    QTest::newRow("premultiplied, black") << premultiplied << true << black << QRect() << QPoint() << false << true;
    QTest::newRow("premultiplied, half blue")
        << premultiplied << true << halfBlue << QRect(0, 0, 150, 6) << QPoint(2, 1) << false << true;
    QTest::newRow("premultiplied, cosmetic pen")
        << premultiplied << true << cosmetic << QRect() << QPoint() << false << true;
    QTest::newRow("RGB32, colour") << rgb << false << colour << QRect() << QPoint(-2, 0) << false << true;
    // What the painter would change is left to it.
    QTest::newRow("antialiased") << premultiplied << true << black << QRect() << QPoint() << true << false;
    QTest::newRow("RGB16")
        << int(QImage::Format_RGB16) << false << black << QRect() << QPoint() << false << false;
}

void TestPainterSpans::sameAsThePainter()
{
    QFETCH(int, format);
    QFETCH(bool, translucent);
    QFETCH(QPen, pen);
    QFETCH(QRect, clip);
    QFETCH(QPoint, origin);
    QFETCH(bool, antialiased);
    QFETCH(bool, direct);

    const QImage background = spanBackground(QImage::Format(format), translucent);
    QImage expected = background.copy();
    QImage image = background.copy();
    const QVector<SpanCase> cases = spanCases();
    {
        // The inner blocks end the painters before the images are compared.
        QPainter painter(&expected);
        setUpPainter(painter, pen, clip, origin, antialiased);
        for (const SpanCase &span : cases) {
            // The device moves between glyphs; so does this reference.
            painter.save();
            painter.translate(1, 0);
            // The -1 cancels the translation, so a span at x = 40 is drawn at 39 + 1 = 40. Only
            // the way there differs, which brings the translation into the test.
            paintSpanWithPainter(painter, span.x - 1, span.y, span.length, span.coverage);
            painter.restore();
        }
    }
    {
        QPainter painter(&image);
        setUpPainter(painter, pen, clip, origin, antialiased);
        OrvFontPainter::PainterPaintDevice device(&painter);
        // A device that left its work to the painter would pass the pixel comparison too, so the
        // path taken is checked by itself.
        QCOMPARE(device.isDirect(), direct);
        for (const SpanCase &span : cases) {
            device.save();
            device.translate(1, 0);
            device.drawSpan(span.x - 1, span.y, span.length, span.coverage);
            device.restore();
        }
    }
    // Guards against both images being equal merely because nothing was drawn.
    QVERIFY(image != background);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // QFAIL leaves the function, so the first differing pixel is reported, as eight
            // hexadecimal digits with alpha in front.
            if (image.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, the painter's %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
        }
    }
}

void TestPainterSpans::noStateChangePerSpan()
{
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setOpacity(0.75);
    OrvFontPainter::PainterPaintDevice device(&painter);
    // Coverages 1, 51, 101, 151, 201 and 251 go to rows 0, 5, 10, 15, 20 and 25, so the spans
    // don't overlap.
    for (int coverage = 1; coverage < 256; coverage += 50)
        device.drawSpan(2, coverage / 10, 20, coverage);
    device.drawSpan(2, 30, 20, 255);
    // Has to be read before end(), since an ended painter has no state left.
    QCOMPARE(painter.opacity(), 0.75);
    painter.end();
    // Coverage 1 of black on white leaves 255 - 1 = 254.
    QCOMPARE(image.pixel(2, 0), qRgb(254, 254, 254));
    // The span covers 2 to 21, so 22 stays white. Full coverage gives pure black; had the
    // painter's opacity of 0.75 been mixed in, about 64 would remain.
    QCOMPARE(image.pixel(21, 30), qRgb(0, 0, 0));
    QCOMPARE(image.pixel(22, 30), qRgb(255, 255, 255));
}

ORV_REGISTER_TEST(TestPainterSpans)
#include "tst_painterspans.moc"

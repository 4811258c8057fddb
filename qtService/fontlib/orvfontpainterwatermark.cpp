/*
 * Adds an SVG watermark to rendered text images and draws text with an ordinary QFont. The font
 * file variants delegate the glyph work to the plain renderTextImage and then pass the finished
 * image to applyWatermark. A single SVG renderer is shared and loaded on first use, under a mutex
 * that is held through the painting as well.
 */
#include "orvfontpainter.h"
#include "orvfontfile.h"
#include "orvsingletonobject.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QMutex>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextOption>

// The watermarked images live apart from the glyph painting, so that a program
// that only measures glyphs (orvfontadder) neither links nor loads Qt Svg and
// the Qt Widgets it pulls in.

namespace {

// The process-wide watermark drawing; painting with it is serialised.
struct WatermarkRenderer
{
    // Guards both loading and rendering; hold it for any use of renderer.
    QMutex mutex;
    QSvgRenderer renderer;
};

} // namespace

// The font file is open for this call alone. The unnamed int is ignored.
bool OrvFontPainter::renderText(const QString &path, const TextImageOptions &options, QImage &image, int faceIndex,
                                int, int alignment, bool watermark, double watermarkOpacity)
{
    OrvFontFile file(path);
    if (!file.open(faceIndex))
        return false;
    OrvFontPainter painter(nullptr, &file);
    return painter.renderTextImage(&file, options, image, alignment, watermark, watermarkOpacity);
}

bool OrvFontPainter::renderTextImage(OrvFontFile *fontFile, const TextImageOptions &options, QImage &image,
                                     int alignment, bool watermark, double watermarkOpacity)
{
    if (!renderTextImage(fontFile, options, image, alignment))
        return false;
    // The result is ignored: if the watermark cannot be loaded, the image is returned without it
    // and the call still succeeds.
    if (watermark)
        applyWatermark(image, watermarkOpacity);
    return true;
}

bool OrvFontPainter::renderWithSystemFont(const QFont &font, const QColor &color, const QString &text, QImage &image,
                                          bool watermark, double watermarkOpacity)
{
    // The two blanks widen the measured bounds, leaving room at the right of the text.
    const QString padded = text + QStringLiteral("  ");
    const QRect bounds = QFontMetrics(font).boundingRect(padded);
    QImage result(bounds.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared before text is blended in.
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setPen(color);
        painter.setFont(font);
        painter.drawText(QRectF(QPointF(0, 0), QSizeF(bounds.size())), padded, QTextOption());
    }
    image = result;
    if (watermark)
        applyWatermark(image, watermarkOpacity);
    return true;
}

bool OrvFontPainter::applyWatermark(QImage &image, double opacity)
{
    WatermarkRenderer *shared = OrvSingletonObject<WatermarkRenderer>::instance();
    QMutexLocker locker(&shared->mutex);
    // A failed load leaves the renderer invalid, so the next call tries again.
    if (!shared->renderer.isValid())
        shared->renderer.load(QStringLiteral(":/orvfont/watermark.svg"));
    if (!shared->renderer.isValid())
        return false;
    // QPainter cannot paint on an indexed image. The caller's image therefore comes back as
    // ARGB32.
    if (image.format() == QImage::Format_Indexed8)
        image = image.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.save();
    painter.setOpacity(opacity);
    shared->renderer.render(&painter, QRectF(image.rect()));
    painter.restore();
    return true;
}

/*
 * Renders text from an open font file without going through an installed font. Text is wrapped
 * into lines, each line is shaped into glyphs, and FreeType rasterises each glyph outline into
 * horizontal coverage spans that a callback passes to a drawing device. One device adds coverage
 * into an 8-bit image, the other paints with a QPainter or writes into its image directly. The
 * devices carry the pen position as a translation, so glyph code draws around its own origin. The
 * image functions measure first, draw on an oversized canvas, then crop to the ink reported back
 * by the drawing.
 */
#include "orvfontpainter.h"
#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvfreetyperegistry.h"
#include "orvglyphlayout.h"
#include "orvinkextent.h"
#include "orvsingletonobject.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QMutex>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRgba64>
#include <QTextBoundaryFinder>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstring>

#include FT_OUTLINE_H

namespace {

// What FreeType hands back to paintSpans through its user pointer. It lives on the stack of
// drawGlyph, which is long enough because rendering is synchronous. A null ink means that the
// caller wants no extent.
struct SpanTarget
{
    OrvFontPainter::PaintDeviceWrapper *device;
    QPoint offset;
    OrvInkExtent *ink;
};

// FreeType counts y upwards from the baseline and the devices count rows downwards, hence the
// subtraction: with offset 0, a span at y = 5 lands on row -5, five rows above the pen. The ink
// extent receives the untouched span, without the offset.
void paintSpans(int y, int count, const FT_Span *spans, void *user)
{
    const auto *target = static_cast<const SpanTarget *>(user);
    for (int i = 0; i < count; ++i) {
        if (spans[i].len == 0)
            continue;
        target->device->drawSpan(spans[i].x + target->offset.x(), target->offset.y() - y, spans[i].len,
                                 spans[i].coverage);
        if (target->ink)
            target->ink->addSpan(y, spans[i]);
    }
}

enum class GlyphResult { Drawn, NotLoaded, RenderError };

// Reduces a set of flags to one value. Right wins over centre if both are set, and whatever is
// neither, such as justified, counts as left.
int horizontalAlignment(int alignment)
{
    if (alignment & Qt::AlignRight)
        return Qt::AlignRight;
    if (alignment & Qt::AlignHCenter)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

int verticalAlignment(int alignment)
{
    if (alignment & Qt::AlignBottom)
        return Qt::AlignBottom;
    if (alignment & Qt::AlignVCenter)
        return Qt::AlignVCenter;
    return Qt::AlignTop;
}

// A size of zero or less, a failed allocation and an abandoned fill all give a null image, so
// callers must test for it. Index 0 is coverage 0, which the colour table makes fully transparent.
QImage blankCanvas(int width, int height, QRgb color, const std::function<bool()> &abandoned = {})
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage canvas(width, height, QImage::Format_Indexed8);
    if (canvas.isNull())
        return canvas;
    canvas.setColorTable(OrvFontPainter::colorTable(color));
    if (!abandoned) {
        canvas.fill(0);
        return canvas;
    }
    // In bands, asking between them: a canvas of tens of megabytes takes
    // seconds to fill where page faults are slow, as on a loaded machine.
    constexpr int BandRows = 128;
    for (int top = 0; top < height; top += BandRows) {
        if (abandoned())
            return QImage();
        // The last band is cut to the rows that remain: a height of 300 is cleared as 128, 128 and
        // 44 rows. Whole scan lines are cleared, padding included.
        std::memset(canvas.scanLine(top), 0, size_t(canvas.bytesPerLine()) * size_t(qMin(BandRows, height - top)));
    }
    return canvas;
}

QRect withMargins(const QRect &rect, int left, int top, int right, int bottom)
{
    return rect.adjusted(-left, -top, right, bottom);
}

} // namespace

// ---------------------------------------------------------------- devices

OrvFontPainter::Indexed8PaintDevice::Indexed8PaintDevice(QImage *image)
    : m_image(image)
{
    // This replaces the colour table the image came with by a black ramp, so a caller that wants
    // another colour must set its table again after creating the device.
    QVector<QRgb> ramp(256);
    for (int i = 0; i < 256; ++i)
        ramp[i] = qRgba(0, 0, 0, i);
    m_image->setColorTable(ramp);
}

void OrvFontPainter::Indexed8PaintDevice::save()
{
    m_saved.append(m_transform);
}

// A restore without a matching save leaves the transform as it is.
void OrvFontPainter::Indexed8PaintDevice::restore()
{
    if (!m_saved.isEmpty())
        m_transform = m_saved.takeLast();
}

void OrvFontPainter::Indexed8PaintDevice::translate(int dx, int dy)
{
    m_transform.translate(dx, dy);
}

void OrvFontPainter::Indexed8PaintDevice::translate(const QPoint &offset)
{
    translate(offset.x(), offset.y());
}

// Points outside the image are dropped. The sum stops at 255, so overlapping glyph edges such as
// 200 + 100 become solid instead of wrapping round to 44.
void OrvFontPainter::Indexed8PaintDevice::addAt(const QPoint &point, int value)
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= m_image->width() || point.y() >= m_image->height())
        return;
    uchar *pixel = m_image->scanLine(point.y()) + point.x();
    *pixel = uchar(qMin(255, *pixel + value));
}

void OrvFontPainter::Indexed8PaintDevice::drawSpan(int x, int y, int length, int coverage)
{
    if (m_transform.type() <= QTransform::TxTranslate) {
        // The usual case: clip the run to the image once.
        const int row = y + int(m_transform.dy());
        if (row < 0 || row >= m_image->height())
            return;
        // In an image 100 wide, a run of 10 at x = -3 with a translation of 1 covers -2 to 7 and
        // is cut to 0 to 7. A run wholly outside gives from >= to, and the loop does nothing.
        const int from = qMax(0, x + int(m_transform.dx()));
        const int to = qMin(m_image->width(), x + int(m_transform.dx()) + length);
        uchar *line = m_image->scanLine(row);
        for (int i = from; i < to; ++i)
            line[i] = uchar(qMin(255, line[i] + coverage));
        return;
    }
    for (int i = 0; i < length; ++i)
        addAt(m_transform.map(QPoint(x + i, y)), coverage);
}

void OrvFontPainter::Indexed8PaintDevice::drawImage(const QPoint &position, const QImage &image)
{
    const bool indexed = image.format() == QImage::Format_Indexed8;
    for (int j = 0; j < image.height(); ++j) {
        for (int i = 0; i < image.width(); ++i) {
            // In an indexed image the index itself is taken as coverage; in other formats the
            // alpha is, and the colour is ignored.
            const int value = indexed ? image.pixelIndex(i, j) : qAlpha(image.pixel(i, j));
            addAt(m_transform.map(position + QPoint(i, j)), value);
        }
    }
}

void OrvFontPainter::Indexed8PaintDevice::drawPath(const QPainterPath &)
{
}

OrvFontPainter::PainterPaintDevice::PainterPaintDevice(QPainter *painter)
    : m_painter(painter)
{
    setUpDirectDrawing();
}

// Leaves m_image null, which means drawing through the painter, unless every condition holds. Pen,
// clip and composition mode are read here once and not watched afterwards, so the painter must be
// set up before the device is created. Later moves are followed by updateOrigin().
void OrvFontPainter::PainterPaintDevice::setUpDirectDrawing()
{
    m_image = nullptr;
    if (!m_painter || !m_painter->isActive() || !m_painter->paintEngine()
        || m_painter->paintEngine()->type() != QPaintEngine::Raster)
        return;
    QPaintDevice *device = m_painter->paintEngine()->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return;
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_ARGB32 && format != QImage::Format_ARGB32_Premultiplied
        && format != QImage::Format_RGB32)
        return;
    const QTransform transform = m_painter->deviceTransform();
    // Spans cover whole pixels, so a fractional translation has no exact direct equivalent.
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()))
        return;
    const QPen pen = m_painter->pen();
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern || pen.widthF() > 1.0
        || pen.capStyle() != Qt::SquareCap || m_painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || m_painter->testRenderHint(QPainter::Antialiasing))
        return;
    QRect clip = image->rect();
    if (m_painter->hasClipping()) {
        // The clip region is in the painter's logical coordinates and is mapped to image pixels.
        // m_clip holds a single rectangle, so a region of several goes through the painter. An
        // empty region leaves an empty clip, and drawSpan then writes nothing.
        const QRegion region = transform.map(m_painter->clipRegion());
        if (region.rectCount() > 1)
            return;
        clip &= region.boundingRect();
    }
    m_clip = clip;
    m_penColor = pen.color().rgba();
    m_opaqueOnly = format == QImage::Format_ARGB32;
    // Set last, so a non-null m_image implies that the clip, pen colour and format flag are valid.
    m_image = image;
    updateOrigin();
}

// Must follow every change of the painter's translation made through this device; otherwise direct
// spans would land at the old position while the painter draws at the new one.
void OrvFontPainter::PainterPaintDevice::updateOrigin()
{
    if (!m_image)
        return;
    const QTransform transform = m_painter->deviceTransform();
    m_origin = QPoint(int(transform.dx()), int(transform.dy()));
}

void OrvFontPainter::PainterPaintDevice::save()
{
    m_painter->save();
}

void OrvFontPainter::PainterPaintDevice::restore()
{
    m_painter->restore();
    updateOrigin();
}

void OrvFontPainter::PainterPaintDevice::translate(int dx, int dy)
{
    m_painter->translate(dx, dy);
    updateOrigin();
}

void OrvFontPainter::PainterPaintDevice::translate(const QPoint &offset)
{
    m_painter->translate(offset);
    updateOrigin();
}

namespace {

// A channel times a factor, both 0..255, divided by 255 and rounded as the
// raster paint engine does.
inline uint multiplyChannel(uint channel, uint factor)
{
    // For example 255 * 255 = 65025, and (65025 + 254 + 128) >> 8 = 255, so full times full stays
    // full. 200 * 128 = 25600 gives (25600 + 100 + 128) >> 8 = 100.
    const uint product = channel * factor;
    return (product + (product >> 8) + 0x80) >> 8;
}

inline QRgb multiplyPixel(QRgb pixel, uint factor)
{
    return (multiplyChannel(qAlpha(pixel), factor) << 24) | (multiplyChannel(qRed(pixel), factor) << 16)
        | (multiplyChannel(qGreen(pixel), factor) << 8) | multiplyChannel(qBlue(pixel), factor);
}

// A 16-bit channel to 8 bits, rounded as QRgba64's conversion to 32 bits is
// in the raster paint engine.
inline uint channel16To8(uint value)
{
    // The full value 65535 gives (65663 - 256) >> 8 = 255; without the subtraction it would come
    // out as 256 and spill into the next channel.
    return (value + 128 - ((value + 128) >> 8)) >> 8;
}

} // namespace

// Results are cached per coverage value, which holds for the life of the device because m_penColor
// is not changed after set-up. Coverage must lie in 0..255, as it indexes both arrays.
QRgb OrvFontPainter::PainterPaintDevice::spanColor(int coverage)
{
    // The premultiplied pen colour at the opacity coverage/255, computed as
    // the painter computes a solid pen colour from its opacity.
    if (m_spanColorKnown[coverage])
        return m_spanColors[coverage];
    // Opacity is scaled to 0..256, so full coverage multiplies by 256 / 256 and keeps the pen's
    // alpha exactly. Coverage 128 gives 128; with an opaque pen, alpha is then (65535 * 128) >> 8
    // = 32767, or 127 in 8 bits.
    const uint opacity256 = uint(int(coverage / 255.0 * 256));
    const QRgba64 color = QColor::fromRgba(m_penColor).rgba64();
    const uint alpha = (uint(color.alpha()) * opacity256) >> 8;
    const auto premultiplied = [alpha](uint channel) {
        const uint product = channel * alpha;
        return channel16To8((product + (product >> 16) + 0x8000U) >> 16);
    };
    const QRgb result = (channel16To8(alpha) << 24) | (premultiplied(color.red()) << 16)
        | (premultiplied(color.green()) << 8) | premultiplied(color.blue());
    m_spanColors[coverage] = result;
    m_spanColorKnown[coverage] = true;
    return result;
}

// Sets the painter's opacity outright, replacing whatever it was, and leaves it set. The save and
// restore around a line or character bring the caller's value back. Both ends of the line are
// painted, hence the length - 1.
void OrvFontPainter::PainterPaintDevice::drawSpanWithPainter(int x, int y, int length, int coverage)
{
    m_painter->setOpacity(coverage / 255.0);
    if (length < 2)
        m_painter->drawPoint(x, y);
    else
        m_painter->drawLine(x, y, x + length - 1, y);
}

void OrvFontPainter::PainterPaintDevice::drawSpan(int x, int y, int length, int coverage)
{
    if (!m_image) {
        drawSpanWithPainter(x, y, length, coverage);
        return;
    }
    const int row = y + m_origin.y();
    if (length <= 0 || row < m_clip.top() || row > m_clip.bottom())
        return;
    // QRect's right() is the last pixel inside, so 1 is added to get an exclusive end. With a clip
    // of 0 to 99, a run of 10 at 95 becomes 95 up to 100.
    const int from = qMax(m_clip.left(), x + m_origin.x());
    const int to = qMin(m_clip.right() + 1, x + m_origin.x() + length);
    if (from >= to)
        return;
    auto *line = reinterpret_cast<QRgb *>(m_image->scanLine(row));
    if (m_opaqueOnly) {
        // Unpremultiplied pixels that are not opaque are left to the painter,
        // whose rounding there this does not repeat.
        for (int i = from; i < to; ++i) {
            // The whole run is checked before anything is written, so falling back cannot blend
            // some pixels twice. The painter gets the original coordinates because it applies its
            // own translation and clip.
            if (qAlpha(line[i]) != 255) {
                drawSpanWithPainter(x, y, length, coverage);
                return;
            }
        }
    }
    const QRgb color = spanColor(coverage);
    // Source-over with a premultiplied colour: the old pixel keeps what the new alpha leaves.
    // Black at alpha 127 over opaque white leaves 128 / 255 of it, so each colour channel becomes
    // 128 and alpha 127 + 128 = 255.
    const uint remaining = 255 - qAlpha(color);
    if (remaining == 0) {
        std::fill(line + from, line + to, color);
        return;
    }
    for (int i = from; i < to; ++i)
        line[i] = color + multiplyPixel(line[i], remaining);
}

void OrvFontPainter::PainterPaintDevice::drawImage(const QPoint &position, const QImage &image)
{
    m_painter->drawImage(position, image);
}

void OrvFontPainter::PainterPaintDevice::drawPath(const QPainterPath &path)
{
    m_painter->drawPath(path);
}

// ---------------------------------------------------------------- painter

OrvFontPainter::OrvFontPainter(QPainter *painter, OrvFontFile *fontFile)
    : m_painter(painter)
    , m_fontFile(fontFile)
{
}

// Empty paragraphs, and those with nothing but blanks, give no line, so blank lines take up no
// height. A piece wider than maxWidth is not split; it stands on a line of its own and sticks out.
QVector<OrvFontPainter::WrappedLine> OrvFontPainter::wrapText(const QString &text, int maxWidth) const
{
    QVector<WrappedLine> lines;
    for (const QString &paragraph : OrvFontMetrics::splitLines(text)) {
        if (paragraph.isEmpty())
            continue;
        OrvGlyphLayout layout(m_fontFile);
        layout.setText(paragraph);

        // The pieces between two places where a line may break (Unicode line
        // breaking): a word with the punctuation that clings to it and the
        // blanks after it, so that no line starts with a comma or a full
        // stop, and nothing typed is ever dropped.
        QVector<QPair<int, int>> pieces; // start, end without trailing blanks
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, paragraph);
        int start = 0;
        for (int position = finder.toNextBoundary(); position != -1; position = finder.toNextBoundary()) {
            int visibleEnd = position;
            while (visibleEnd > start && paragraph.at(visibleEnd - 1).isSpace())
                --visibleEnd;
            // "ab cd" breaks at 3 and 5 and gives the pieces (0, 2) and (3, 5). A stretch of
            // blanks alone is no piece, but start still moves past it.
            if (visibleEnd > start)
                pieces.append(qMakePair(start, visibleEnd));
            start = position;
        }

        // Greedy packing. The first line keeps the paragraph's leading
        // blanks; a later line starts at its first piece, after the blanks
        // at the break.
        int lineStart = 0;
        // -1 means that no piece has been taken yet; the first one is accepted whatever its width.
        int lineEnd = -1;
        const auto finishLine = [&] {
            const int length = lineEnd - lineStart;
            // The paragraph is laid out once and lines are measured as ranges of that layout, so
            // trying another piece needs no new layout.
            lines.append(WrappedLine{paragraph.mid(lineStart, length), layout.rangeWidth(lineStart, length)});
        };
        for (const auto &piece : qAsConst(pieces)) {
            if (lineEnd < 0) {
                lineEnd = piece.second;
                continue;
            }
            // Measured from the start of the line, so the blanks between pieces count and those
            // after the last piece do not. A line exactly maxWidth wide is already too wide.
            if (layout.rangeWidth(lineStart, piece.second - lineStart) < maxWidth) {
                lineEnd = piece.second;
                continue;
            }
            finishLine();
            lineStart = piece.first;
            lineEnd = piece.second;
        }
        // The loop closes a line when the next piece does not fit, so the last line is still open
        // here.
        if (lineEnd >= 0)
            finishLine();
    }
    return lines;
}

// Draws at the device's current translation plus offset. Returns false if there is no outline to
// render or FreeType reports an error. inkBox is left alone when no outline was found, and
// otherwise set, even if rendering failed.
bool OrvFontPainter::drawGlyph(PaintDeviceWrapper *device, uint glyphIndex, const QPoint &offset, QRect *inkBox)
{
    OrvFontFilePrivate *font = m_fontFile->privatePart();
    FT_GlyphSlot slot = font->loadGlyph(glyphIndex, false);
    if (slot && (slot->outline.n_points == 0 || slot->outline.n_contours == 0))
        slot = font->loadGlyph(glyphIndex, true);
    if (!slot || slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return false;
    OrvInkExtent ink;
    SpanTarget target{device, offset, inkBox ? &ink : nullptr};
    FT_Raster_Params params = {};
    // Direct mode makes FreeType call paintSpans for each run instead of filling a bitmap; it
    // works together with the anti-aliasing flag.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = paintSpans;
    params.user = &target;
    const bool rendered =
        FT_Outline_Render(OrvFreeTypeRegistry::freeTypeLibraryForThread(), &slot->outline, &params) == 0;
    if (inkBox)
        *inkBox = ink.rect();
    return rendered;
}

// penOrigin is the left end of the baseline. The ink box is united into drawnRect, so calls for
// several lines add up to one rectangle.
void OrvFontPainter::drawLine(PaintDeviceWrapper *device, const QPoint &penOrigin, const QString &text,
                              QRect *drawnRect)
{
    OrvGlyphLayout layout(m_fontFile);
    layout.setText(text);
    const QVector<quint32> glyphs = layout.glyphs();
    if (glyphs.isEmpty())
        return;
    const QVector<qint32> advances = layout.advances();
    const QVector<OrvGlyphLayout::Offset> offsets = layout.offsets();
    OrvFontMetrics metrics(m_fontFile);
    const int firstBearing = metrics.leftBearing(glyphs.first());

    device->save();
    device->translate(penOrigin);
    // The first glyph's ink starts at the pen origin.
    device->translate(-firstBearing, 0);
    QRect lineBox;
    int pen = 0;
    OrvFontFilePrivate *font = m_fontFile->privatePart();
    for (int i = 0; i < glyphs.size(); ++i) {
        // A glyph FreeType cannot load is not drawn and does not move the pen.
        if (!font->loadGlyph(glyphs.at(i), false) && !font->loadGlyph(glyphs.at(i), true))
            continue;
        QRect ink;
        // A glyph that loads but cannot be drawn ends the line. Leaving by break still reaches the
        // restore() below, which keeps the device's save stack balanced.
        if (!drawGlyph(device, glyphs.at(i), QPoint(offsets.at(i).x, offsets.at(i).y), drawnRect ? &ink : nullptr))
            break;
        // Glyphs without ink, such as a space, add nothing to the box but still advance the pen.
        if (!ink.isNull())
            lineBox = lineBox.united(ink.translated(pen, 0));
        device->translate(advances.at(i), 0);
        pen += advances.at(i);
    }
    device->restore();
    // The box was gathered relative to the first glyph's pen, so it is moved by the same amounts
    // as the device was.
    if (drawnRect && !lineBox.isNull())
        *drawnRect = drawnRect->united(lineBox.translated(penOrigin.x() - firstBearing, penOrigin.y()));
}

// Wraps to the rectangle's width, but does not clip to its height. If there is nothing to draw,
// drawnRect stays untouched; otherwise it is replaced by the ink of all lines.
void OrvFontPainter::drawTextOnDevice(PaintDeviceWrapper *device, const QRect &rect, int alignment,
                                      const QString &text, QRect *drawnRect)
{
    const QVector<WrappedLine> lines = wrapText(text, rect.width());
    if (lines.isEmpty())
        return;
    OrvFontMetrics metrics(m_fontFile);
    const int ascent = metrics.ascent();
    const int descent = metrics.descent();
    const int lineHeight = metrics.lineHeight();
    const int horizontal = horizontalAlignment(alignment);
    const int vertical = verticalAlignment(alignment);
    const int count = lines.size();

    int baseline = rect.top() + ascent;
    if (count == 1) {
        if (vertical == Qt::AlignVCenter)
            baseline = rect.top() + (ascent - descent) / 2 + rect.height() / 2;
        else if (vertical == Qt::AlignBottom)
            baseline = rect.bottom() - descent;
    } else {
        // Height from the top of the first line to the bottom of the last. Three lines with ascent
        // 20, descent 6 and line height 30 make 86; in a height of 100, centring moves the first
        // baseline down by 7 and bottom alignment by 14. Text taller than the rectangle moves up
        // instead.
        const int total = ascent + descent + lineHeight * (count - 1);
        if (vertical == Qt::AlignVCenter)
            baseline += (rect.height() - total) / 2;
        else if (vertical == Qt::AlignBottom)
            baseline += rect.height() - total;
    }

    QRect drawn;
    for (int i = 0; i < count; ++i) {
        const WrappedLine &line = lines.at(i);
        int x = rect.left();
        if (horizontal == Qt::AlignHCenter)
            x = rect.left() + rect.width() / 2 - line.width / 2;
        else if (horizontal == Qt::AlignRight)
            x = rect.left() + rect.width() - line.width;
        drawLine(device, QPoint(x, baseline + i * lineHeight), line.text, drawnRect ? &drawn : nullptr);
    }
    if (drawnRect)
        *drawnRect = drawn;
}

// Without a painter or an open font nothing is drawn, and drawnRect keeps its old value.
void OrvFontPainter::drawText(const QRect &rect, int alignment, const QString &text, QRect *drawnRect)
{
    if (!m_painter || !m_fontFile || !m_fontFile->isOpen())
        return;
    PainterPaintDevice device(m_painter);
    drawTextOnDevice(&device, rect, alignment, text, drawnRect);
}

void OrvFontPainter::drawCharacter(const QRect &rect, int alignment, ushort character)
{
    drawCharacter(rect, alignment, character, rect);
}

void OrvFontPainter::drawCharacter(const QRect &rect, int alignment, ushort character, const QRect &clip)
{
    if (!m_painter || !m_fontFile || !m_fontFile->isOpen())
        return;
    const uint glyph = m_fontFile->glyphIndex(character);
    // Glyph 0 is the font's missing-glyph entry, so a character the font lacks draws nothing.
    if (glyph == 0)
        return;
    OrvFontMetrics metrics(m_fontFile);
    const QRect box = metrics.characterRect(character);

    int baseline = metrics.ascent();
    const int vertical = verticalAlignment(alignment);
    if (vertical == Qt::AlignVCenter) {
        // Centre the character's whole box, so that descenders stay inside
        // a rectangle as small as the box itself.
        baseline = (rect.height() - box.height()) / 2 - box.top();
    } else if (vertical == Qt::AlignBottom) {
        baseline = rect.height() - 1 - metrics.descent();
    }
    int inkStart = 0;
    const int horizontal = horizontalAlignment(alignment);
    if (horizontal == Qt::AlignHCenter)
        inkStart = rect.width() / 2 - box.width() / 2;
    else if (horizontal == Qt::AlignRight)
        inkStart = rect.width() - box.width();
    // The box is aligned by its ink, so the bearing is taken off to find the pen position.
    const int penX = inkStart - metrics.leftBearing(glyph);

    m_painter->save();
    // The clip is set before the translation because it is given in the same coordinates as rect.
    // The device comes after both, since it reads the clip once when created. The caller's own
    // clip is replaced until restore().
    m_painter->setClipRect(clip, Qt::ReplaceClip);
    m_painter->translate(rect.topLeft());
    PainterPaintDevice device(m_painter);
    device.translate(penX, baseline);
    drawGlyph(&device, glyph, QPoint(), nullptr);
    m_painter->restore();
}

// Keeps fontFile as this painter's font and leaves the new point size set on it. On false, image
// is unchanged.
bool OrvFontPainter::renderTextImage(OrvFontFile *fontFile, const TextImageOptions &options, QImage &image,
                                     int alignment)
{
    if (!fontFile || !fontFile->isOpen())
        return false;
    m_fontFile = fontFile;
    fontFile->setPointSize(options.pointSize, options.dpi);
    OrvFontMetrics metrics(fontFile);
    QRect box = metrics.textBoundingRect(options.text);
    if (box.top() == 0 && box.bottom() == 0)
        box = metrics.lineInkRect(options.text);
    // Checked before the canvas is allocated, as its size comes from this box.
    if (!metrics.isPlausibleTextBox(box, options.text))
        return false;

    const auto doubled = [](int length) { return int(std::floor(length * 2.0 + 0.5)); };
    QImage canvas = blankCanvas(doubled(box.width()), doubled(box.height()), options.color);
    if (canvas.isNull())
        return false;
    QRect drawn;
    {
        Indexed8PaintDevice device(&canvas);
        // Lines wrap at the canvas width, so the doubling above also decides where they break.
        drawTextOnDevice(&device, canvas.rect(), alignment, options.text, &drawn);
    }
    // The device put a black ramp in place of the colour table, so the requested colour is set
    // again.
    canvas.setColorTable(colorTable(options.color));
    if (drawn.width() == 0 && canvas.width() != 0)
        return false;

    QRect crop = drawn;
    // Margins may reach past the canvas. QImage::copy fills that part with index 0, which is
    // transparent here.
    if (options.margins)
        crop = withMargins(crop, options.leftMargin, options.topMargin, options.rightMargin, options.bottomMargin);
    image = canvas.copy(crop);
    return true;
}

// Opens its own font file for the call, from data if given. Unlike renderTextImage, it also
// succeeds when no ink was drawn; image may then be blank or null.
bool OrvFontPainter::renderSampleLine(const QString &path, const SampleLineOptions &options, QImage &image,
                                      int faceIndex, const OrvFontFileBuffer::Data &data)
{
    OrvFontFile file(path);
    if (!(data ? file.open(faceIndex, data) : file.open(faceIndex)))
        return false;
    // The correction and the size are set before the text is measured, because the canvas is sized
    // from those metrics.
    file.setMetricsCorrection(options.metricsCorrection);
    file.setPixelSize(options.pixelSize);

    OrvFontMetrics metrics(&file);
    const auto abandoned = [&options] { return options.abandoned && options.abandoned(); };
    // Height is one and a half times the pixel size: 80 gives 120 rows.
    QImage canvas = blankCanvas(2 * metrics.textWidth(options.text), int(1.5 * options.pixelSize), options.color,
                                options.abandoned);
    // A null canvas can mean a stopped fill or a text without width, so the callback is asked
    // again to tell them apart.
    if (abandoned())
        return false;
    QRect drawn;
    if (!canvas.isNull()) {
        OrvFontPainter painter(nullptr, &file);
        Indexed8PaintDevice device(&canvas);
        painter.drawTextOnDevice(&device, canvas.rect(), Qt::AlignLeft | Qt::AlignVCenter, options.text, &drawn);
        canvas.setColorTable(colorTable(options.color));
    }
    if (abandoned())
        return false;
    QRect crop = drawn;
    if (options.margins)
        crop = withMargins(crop, options.leftMargin, options.topMargin, options.rightMargin, options.bottomMargin);
    // With no ink and no margins there is nothing to crop to, and the whole blank canvas is
    // returned.
    image = crop.isNull() ? canvas : canvas.copy(crop);
    return true;
}

QVector<QRgb> OrvFontPainter::colorTable(QRgb color)
{
    QVector<QRgb> table(256);
    // The index becomes the alpha, and the alpha of color itself is dropped: for 0x80FF0000, entry
    // 255 is 0xFFFF0000 and entry 0 is 0x00FF0000.
    for (int i = 0; i < 256; ++i)
        table[i] = (QRgb(i) << 24) | (color & 0xFFFFFF);
    return table;
}

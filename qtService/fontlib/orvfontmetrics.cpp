/*
 * Turns FreeType's metrics and outlines into whole-pixel sizes and boxes for glyphs, lines and
 * texts, and derives the correction that evens out ink heights between fonts. Each measurement
 * goes through the font file's private part, which gives a face only in the owner thread, so a
 * missing face ends in 0 or a null rectangle. Glyph measurements share the face's single glyph
 * slot, and a load for one glyph replaces the data of the one before. Text measurements take
 * glyphs and advances from a layout and combine them with these glyph values. Computing a
 * correction changes the font file's pixel size for a while and then puts it back.
 */
#include "orvfontmetrics.h"
#include "orvfontfile.h"
#include "orvfontfile_p.h"
#include "orvfreetyperegistry.h"
#include "orvglyphlayout.h"
#include "orvinkextent.h"

#include <QDataStream>
#include <QStringList>

#include <climits>
#include <cmath>
#include <numeric>

#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

// -1 marks a value as unset, so a single -1, NaN or infinity disables the whole correction. Beyond
// that only x must be positive; y and z may be zero.
bool OrvFontMetrics::MetricsCorrection::isSet() const
{
    for (double v : {x, y, z}) {
        if (v == -1.0 || !std::isfinite(v))
            return false;
    }
    return x > 0.0;
}

// Four decimals are kept, so 1.23456789 is written as 1.2346E+00 and a correction read back need
// not compare equal to the one written.
QString OrvFontMetrics::MetricsCorrection::toString() const
{
    return QStringList{QString::number(x, 'E', 4), QString::number(y, 'E', 4),
                       QString::number(z, 'E', 4)}
        .join(QLatin1Char(';'));
}

// Takes exactly the three fields that toString() writes; anything else gives the unset correction.
// Numbers are not checked for range here, isSet() does that when the value is used.
OrvFontMetrics::MetricsCorrection OrvFontMetrics::MetricsCorrection::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() != 3)
        return MetricsCorrection();
    double values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toDouble(&ok);
        // Text that is no number is a damaged value, not a zero.
        if (!ok)
            return MetricsCorrection();
    }
    return MetricsCorrection(values[0], values[1], values[2]);
}

// At 20 pixels, three characters may take up to 960 by 320 pixels. The em and the count are raised
// to at least 1 so that the limit never becomes zero, and the product is formed in 64 bits so that
// a long text does not overflow it.
bool OrvFontMetrics::isPlausibleBox(const QRect &box, int characterCount) const
{
    constexpr qint64 maximumBoxEms = 16;
    const qint64 em = qMax(1, m_fontFile ? m_fontFile->pixelSize() : 0);
    return box.width() <= maximumBoxEms * em * qMax(1, characterCount)
        && box.height() <= maximumBoxEms * em;
}

// Splits the height evenly over the lines and allows the width for the longest one. For "abc"
// above "de", a box of 100 by 50 is tested as 100 by 25 with three characters.
bool OrvFontMetrics::isPlausibleTextBox(const QRect &box, const QString &text) const
{
    const QStringList lines = splitLines(text);
    int longest = 1;
    for (const QString &line : lines)
        longest = qMax(longest, line.size());
    const QRect oneLineHigh(box.topLeft(), QSize(box.width(), box.height() / qMax(1, lines.size())));
    return isPlausibleBox(oneLineHigh, longest);
}

// Keeps the pointer without owning it, so the font file must outlive this object. The static makes
// the registration run at the first construction only.
OrvFontMetrics::OrvFontMetrics(OrvFontFile *fontFile)
    : m_fontFile(fontFile)
{
    static const bool registered = (registerMetaTypes(), true);
    Q_UNUSED(registered);
}

void OrvFontMetrics::registerMetaTypes()
{
    // Registering twice is harmless, so racing first constructions need no lock.
    qRegisterMetaType<OrvFontMetrics::MetricsCorrection>("OrvFontMetrics::MetricsCorrection");
    // With the stream operators registered, a QVariant holding a correction can be saved and
    // loaded through QDataStream.
    qRegisterMetaTypeStreamOperators<OrvFontMetrics::MetricsCorrection>("OrvFontMetrics::MetricsCorrection");
}

QDataStream &operator<<(QDataStream &stream, const OrvFontMetrics::MetricsCorrection &correction)
{
    return stream << correction.x << correction.y << correction.z;
}

// Must read the fields in the order operator<< writes them. Nothing is validated here; isSet()
// turns down damaged values later.
QDataStream &operator>>(QDataStream &stream, OrvFontMetrics::MetricsCorrection &correction)
{
    return stream >> correction.x >> correction.y >> correction.z;
}

// ---------------------------------------------------------------- measurements

namespace {

// usWinAscent and usWinDescent are unsigned, yet some fonts hold a negative
// number there (64697 for a descent of 839 units): far beyond the face's
// bounding box, such a value is no metric, and FreeType's own ascender or
// descender is used as for a field left 0. Taken as it stands it would make
// every text box dozens of ems high and nothing would be drawn.
bool isUsableWinMetric(FT_Face face, FT_UShort value)
{
    // The limit is the height of the face's bounding box plus one em, all in font units. With a
    // box from -250 to 950 and 1000 units per em it is 2200, so 900 passes and 64697 does not.
    const FT_Long limit = FT_Long(face->bbox.yMax) - FT_Long(face->bbox.yMin) + FT_Long(face->units_per_EM);
    return value != 0 && FT_Long(value) <= limit;
}

// Called by FreeType's rasteriser with runs of covered pixels on one scanline; user is the extent
// that boundingRect() put into the parameters.
void recordSpans(int y, int count, const FT_Span *spans, void *user)
{
    auto *extent = static_cast<OrvInkExtent *>(user);
    for (int i = 0; i < count; ++i)
        extent->addSpan(y, spans[i]);
}

} // namespace

// CR LF has to be replaced before lone CR, or each CR LF would count as two line breaks. An empty
// text gives one empty line, so the list is never empty.
QStringList OrvFontMetrics::splitLines(const QString &text)
{
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'));
}

// The common gate of the measurements: null without a font file, when it is closed, or in a thread
// other than its owner.
FT_Face OrvFontMetrics::face() const
{
    return m_fontFile ? m_fontFile->privatePart()->face() : nullptr;
}

FT_GlyphSlot OrvFontMetrics::loadGlyph(uint glyphIndex, bool force) const
{
    return m_fontFile ? m_fontFile->privatePart()->loadGlyph(glyphIndex, force) : nullptr;
}

// Three sources in order of preference: the correction, the OS/2 table's Windows ascent, and
// FreeType's own ascender. descent() follows the same order, so that both normally describe the
// same line.
int OrvFontMetrics::ascent() const
{
    FT_Face f = face();
    if (!f || !f->size)
        return 0;
    const MetricsCorrection correction = m_fontFile->metricsCorrection();
    // Rounds to the nearest pixel: size 20 with z = 0.78 gives 15.6 and so 16.
    if (correction.isSet())
        return int(std::floor(m_fontFile->pixelSize() * correction.z + 0.5));
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    // The scale turns font units into 1/64 pixels and the shift drops the fraction: 900 units of
    // 1000 per em at 20 pixels give 1152, which is 18 pixels.
    if (os2 && isUsableWinMetric(f, os2->usWinAscent))
        return int(FT_MulFix(os2->usWinAscent, f->size->metrics.x_scale) >> 6);
    return int(f->size->metrics.ascender >> 6);
}

int OrvFontMetrics::descent() const
{
    FT_Face f = face();
    if (!f || !f->size)
        return 0;
    // Taking the rest of the pixel size, rather than rounding a share of its own, makes ascent and
    // descent add up to exactly that size: 20 - 16 = 4.
    if (m_fontFile->metricsCorrection().isSet())
        return m_fontFile->pixelSize() - ascent();
    const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    if (os2 && isUsableWinMetric(f, os2->usWinDescent))
        return int(FT_MulFix(os2->usWinDescent, f->size->metrics.x_scale) >> 6);
    // FreeType counts the descender as negative below the baseline, while this method returns a
    // positive distance.
    return int((-f->size->metrics.descender) >> 6);
}

int OrvFontMetrics::lineHeight() const
{
    FT_Face f = face();
    if (!f || !f->size)
        return 0;
    const FT_Size_Metrics &m = f->size->metrics;
    // The descender is negative, so adding it subtracts the full extent from the line height.
    // Height 1472, ascender 1152 and descender -256 leave 64, a gap of one pixel.
    const int gap = int((m.height - m.ascender + m.descender) >> 6);
    // The extra 1 matches lineBoundingRect(), whose bottom row is included in the box: with no
    // gap, the next line then starts on the row right below.
    return gap + ascent() + descent() + 1;
}

// The next glyph matters only for kerning; 0 means there is none. The query goes through
// glyphAdvance(), which makes the font file forget the glyph in the slot, so metrics pointers
// fetched earlier must not be used after it.
int OrvFontMetrics::advance(uint glyphIndex, uint nextGlyphIndex) const
{
    FT_Face f = face();
    if (!f || glyphIndex == 0)
        return 0;
    FT_Fixed advance = 0;
    if (!m_fontFile->privatePart()->glyphAdvance(glyphIndex, FT_LOAD_DEFAULT, &advance))
        return 0;
    // The advance comes in 1/65536 pixels and is cut to whole ones, while kerning comes in 1/64
    // pixels and is rounded to the nearest: -70 becomes -1 and -20 becomes 0.
    int pixels = int(advance >> 16);
    FT_Vector kerning;
    if (nextGlyphIndex != 0 && FT_Get_Kerning(f, glyphIndex, nextGlyphIndex, FT_KERNING_DEFAULT, &kerning) == 0)
        pixels += int((kerning.x + 32) >> 6);
    return pixels;
}

// The result points into the face's glyph slot and holds only until the next load, so callers read
// their numbers from it at once. Glyph 0, the missing glyph, is treated as having no metrics.
const FT_Glyph_Metrics *OrvFontMetrics::glyphMetrics(uint glyphIndex) const
{
    const FT_GlyphSlot slot = glyphIndex ? loadGlyph(glyphIndex, false) : nullptr;
    return slot ? &slot->metrics : nullptr;
}

uint OrvFontMetrics::glyphOf(ushort character) const
{
    return m_fontFile ? m_fontFile->glyphIndex(character) : 0;
}

int OrvFontMetrics::leftBearing(uint glyphIndex) const
{
    const FT_Glyph_Metrics *m = glyphMetrics(glyphIndex);
    // The shift rounds down, also below zero: a bearing of -32, half a pixel to the left, becomes
    // -1.
    return m ? int(m->horiBearingX >> 6) : 0;
}

int OrvFontMetrics::characterLeftBearing(ushort character) const
{
    return leftBearing(glyphOf(character));
}

int OrvFontMetrics::glyphWidth(uint glyphIndex) const
{
    const FT_Glyph_Metrics *m = glyphMetrics(glyphIndex);
    return m ? int(m->width >> 6) : 0;
}

int OrvFontMetrics::glyphHeight(uint glyphIndex) const
{
    const FT_Glyph_Metrics *m = glyphMetrics(glyphIndex);
    return m ? int(m->height >> 6) : 0;
}

int OrvFontMetrics::characterWidth(ushort character) const
{
    return glyphWidth(glyphOf(character));
}

int OrvFontMetrics::characterHeight(ushort character) const
{
    return glyphHeight(glyphOf(character));
}

// What remains of the advance after the left bearing and the ink: advance 12, bearing 1 and width
// 9 leave 2. It is negative when the ink reaches past the advance. A glyph without width, such as
// a blank, gives 0 instead of its whole advance.
int OrvFontMetrics::rightBearing(uint glyphIndex) const
{
    const int width = glyphWidth(glyphIndex);
    if (width <= 0)
        return 0;
    return advance(glyphIndex) - leftBearing(glyphIndex) - width;
}

QRect OrvFontMetrics::glyphRect(uint glyphIndex) const
{
    const FT_Glyph_Metrics *m = glyphMetrics(glyphIndex);
    if (!m)
        return QRect();
    // FreeType measures the top upward from the baseline, so its sign is turned. Bearings of 1 and
    // 14 pixels with an ink size of 9 by 14 give left 1, top -13, width 10 and height 15. A blank
    // glyph becomes a box of 1 by 1, not a null one, which CorrectionSpan::add() relies on to tell
    // it apart.
    return QRect(int(m->horiBearingX >> 6), 1 - int(m->horiBearingY >> 6), int(m->width >> 6) + 1,
                 int(m->height >> 6) + 1);
}

QRect OrvFontMetrics::characterRect(ushort character) const
{
    return glyphRect(glyphOf(character));
}

// Runs the rasteriser over the outline and collects the covered spans, so no bitmap is allocated.
// That costs more than glyphRect(), which only reads metrics. Glyphs that are not outlines give
// the null rectangle.
QRect OrvFontMetrics::boundingRect(uint glyphIndex) const
{
    FT_Face f = face();
    const FT_GlyphSlot slot = (f && glyphIndex) ? loadGlyph(glyphIndex, true) : nullptr;
    if (!slot || slot->format != FT_GLYPH_FORMAT_OUTLINE)
        return QRect();
    OrvInkExtent extent;
    FT_Raster_Params params = {};
    // Direct mode hands the spans to the callback instead of drawing into a target bitmap; it
    // works only together with anti-aliasing.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
    params.gray_spans = recordSpans;
    params.user = &extent;
    if (FT_Outline_Render(OrvFreeTypeRegistry::freeTypeLibraryForThread(), &slot->outline, &params) != 0)
        return QRect();
    return extent.rect();
}

// The height comes from the font and not from the ink, so all lines at one size are equally tall.
// The box starts at x = 0 and its width leaves out the blank margin at both ends.
QRect OrvFontMetrics::lineBoundingRect(const QString &text) const
{
    if (!face() || m_fontFile->pixelSize() <= 0)
        return QRect();
    OrvGlyphLayout layout(m_fontFile);
    layout.setText(text);
    const QVector<quint32> glyphs = layout.glyphs();
    const QVector<qint32> advances = layout.advances();
    int width = std::accumulate(advances.cbegin(), advances.cend(), 0);
    if (!glyphs.isEmpty())
        width -= leftBearing(glyphs.first());
    // A single glyph keeps its right bearing. With advances of 10, 12 and 11, a first left bearing
    // of 1 and a last right bearing of 2, the width is 30.
    if (glyphs.size() >= 2)
        width -= rightBearing(glyphs.last());
    // This constructor takes both corners as part of the box, so it is one pixel wider than width
    // and spans ascent + descent + 1 rows.
    return QRect(QPoint(0, -ascent()), QPoint(width, descent()));
}

// Stacks the line boxes with y = 0 on the first baseline: at a line height of 24 the third line
// moves down by 48. An empty line still has a box of full height and so keeps its place.
QRect OrvFontMetrics::textBoundingRect(const QString &text) const
{
    const QStringList lines = splitLines(text);
    if (lines.size() == 1)
        return lineBoundingRect(text);
    QRect box;
    const int height = lineHeight();
    for (int i = 0; i < lines.size(); ++i)
        box = box.united(lineBoundingRect(lines.at(i)).translated(0, i * height));
    return box;
}

// Unlike lineBoundingRect(), this unites the rendered ink of the glyphs. Each ink box is moved to
// the pen position, the sum of the advances before it.
QRect OrvFontMetrics::lineInkRect(const QString &text) const
{
    if (!face() || m_fontFile->pixelSize() <= 0)
        return QRect();
    OrvGlyphLayout layout(m_fontFile);
    layout.setText(text);
    const QVector<quint32> glyphs = layout.glyphs();
    const QVector<qint32> advances = layout.advances();
    QRect ink;
    int pen = 0;
    for (int i = 0; i < glyphs.size(); ++i) {
        const QRect box = boundingRect(glyphs.at(i));
        if (!box.isNull())
            ink = ink.united(box.translated(pen, 0));
        // The pen also moves for glyphs without a box, or everything after a blank would shift
        // left. The shared index needs one advance for each glyph.
        pen += advances.at(i);
    }
    return ink;
}

// count is in UTF-16 units; a negative one or one past the end means the whole text. The prefix is
// laid out on its own, so nothing after the cut influences its width.
int OrvFontMetrics::textWidth(const QString &text, int count) const
{
    OrvGlyphLayout layout(m_fontFile);
    layout.setText(count < 0 || count >= text.size() ? text : text.left(count));
    const QVector<qint32> advances = layout.advances();
    return std::accumulate(advances.cbegin(), advances.cend(), 0);
}

namespace {

// The vertical span and the widest box of the glyphs seen so far.
class CorrectionSpan
{
public:
    void add(const QRect &r)
    {
        // Glyphs without a box (not loaded) or without ink (blanks) must not
        // take part: they would turn a face without ink into a bogus span.
        if (r.isNull() || (r.top() == 0 && r.bottom() == 0) || (r.width() <= 1 && r.height() <= 1))
            return;
        m_anyBox = true;
        m_lowestBottom = qMax(m_lowestBottom, r.bottom());
        m_highestTop = qMin(m_highestTop, r.top());
        m_widest = qMax(m_widest, r.width());
    }

    // For a top of -14, a bottom of 4 and a widest box of 27 at 36 pixels, the span is 18 and the
    // result x = 2, y = 1.5 and z = 0.78. Without a box the start values are no measurement, so
    // the unset correction is returned. A span of 0 makes x infinite, which isSet() rejects.
    OrvFontMetrics::MetricsCorrection correction(int pixelSize) const
    {
        if (!m_anyBox)
            return OrvFontMetrics::MetricsCorrection();
        const double span = std::abs(double(m_lowestBottom) - double(m_highestTop));
        return OrvFontMetrics::MetricsCorrection(pixelSize / span, m_widest / span,
                                                 std::abs(double(m_highestTop)) / span);
    }

private:
    int m_lowestBottom = INT_MIN;
    int m_highestTop = INT_MAX;
    int m_widest = 0;
    bool m_anyBox = false;
};

} // namespace

// Measures the characters at pixelSize and returns the correction for those visited. The list must
// be ascending, since the first character above highestCode ends the first part. Blanks count
// towards countLimit as well, and -1 lifts that limit.
OrvFontMetrics::MetricsCorrection OrvFontMetrics::metricsCorrectionFromCharacters(
    int pixelSize, const QVector<ushort> &characters, int highestCode, int countLimit,
    MetricsCorrection *upToHighest) const
{
    if (upToHighest)
        *upToHighest = MetricsCorrection();
    if (!face())
        return MetricsCorrection();
    // The size belongs to the font file, which other code measures with too, so it is remembered
    // here and restored after the walk.
    const int previousSize = m_fontFile->pixelSize();
    m_fontFile->setPixelSize(pixelSize);

    // The characters come in ascending order: the walk up to highestCode is
    // the first part of the whole walk, so each glyph is loaded once.
    const ushort highest = ushort(highestCode);
    // The bound was narrowed to 16 bits: a highestCode of -1 becomes 65535 and excludes no
    // character.
    CorrectionSpan span;
    bool partDone = false;
    int visited = 0;
    for (ushort character : characters) {
        if (countLimit != -1 && visited >= countLimit)
            break;
        if (!partDone && character > highest) {
            if (!upToHighest)
                break;
            *upToHighest = span.correction(pixelSize);
            // The partial result is taken before the character above the bound is added. For codes
            // 0x41, 0x42 and 0x3B1 with a bound of 0xFF, it covers the first two and the returned
            // one all three.
            partDone = true;
        }
        ++visited;
        span.add(characterRect(character));
    }
    // No character lay above the bound, or countLimit ended the walk first; both results are then
    // the same.
    if (upToHighest && !partDone)
        *upToHighest = span.correction(pixelSize);
    m_fontFile->setPixelSize(previousSize);
    return span.correction(pixelSize);
}

// Without a font file the list is empty and the result unset. No output pointer is passed, so the
// walk ends at the first character above highestCode.
OrvFontMetrics::MetricsCorrection OrvFontMetrics::computeMetricsCorrection(int highestCode, int pixelSize) const
{
    return metricsCorrectionFromCharacters(pixelSize, m_fontFile ? m_fontFile->characters(-1) : QVector<ushort>(),
                                           highestCode, -1);
}

OrvFontMetrics::MetricsCorrection OrvFontMetrics::computeMetricsCorrections(int highestCode, int pixelSize,
                                                                            MetricsCorrection *upToHighest) const
{
    return metricsCorrectionFromCharacters(pixelSize, m_fontFile ? m_fontFile->characters(-1) : QVector<ushort>(),
                                           highestCode, -1, upToHighest);
}

/*
 * Turns a text into glyph indices, whole-pixel advances and offsets, plus a map from UTF-16 units
 * to glyphs. setText() stores the text and runs layout(), which wraps the font file's FreeType
 * face for HarfBuzz, shapes the text and copies the output into Result. During shaping HarfBuzz
 * calls back into the font file through the functions below, so its advances come from FreeType's
 * hinting. The accessors and rangeWidth() read what the last completed layout stored.
 */
#include "orvglyphlayout.h"
#include "orvfontfile.h"
#include "orvfontfile_p.h"

#include <QVarLengthArray>

#include <vector>

#include <hb-ft.h>
#include <hb-ot.h>
#include <hb.h>

#include FT_ADVANCES_H
#include FT_OUTLINE_H

struct OrvGlyphLayout::Result
{
    // Room for typical texts inside the result; longer ones go to the heap.
    QVarLengthArray<quint32, 256> glyphs;
    QVarLengthArray<quint16, 256> attributes;
    QVarLengthArray<qint32, 256> advances;
    QVarLengthArray<Offset, 256> offsets;
    QVarLengthArray<quint16, 256> logClusters;
};

namespace {

// 1/64 pixel to whole pixels, rounding toward negative infinity.
inline qint32 toPixels(hb_position_t value)
{
    // A negative value goes down too: -100 gives -2, while 100 gives 1. The y offset is therefore
    // negated before it is converted, since the other order would give -1 for 100.
    return value >> 6;
}

hb_bool_t nominalGlyph(hb_font_t *, void *fontData, hb_codepoint_t unicode, hb_codepoint_t *glyph, void *)
{
    auto *font = static_cast<OrvFontFilePrivate *>(fontData);
    FT_Face face = font->face();
    *glyph = face ? FT_Get_Char_Index(face, unicode) : 0;
    // Glyph 0 is the font's missing glyph, so it is reported as not found, which lets HarfBuzz try
    // its own fallbacks.
    return *glyph != 0;
}

// The hinted advance in whole pixels, the same value the metrics report
// without kerning.
hb_position_t horizontalAdvance(hb_font_t *, void *fontData, hb_codepoint_t glyph, void *)
{
    auto *font = static_cast<OrvFontFilePrivate *>(fontData);
    FT_Face face = font->face();
    if (!face)
        return 0;
    FT_Fixed advance = 0;
    if (!font->glyphAdvance(glyph, FT_LOAD_DEFAULT, &advance))
        return 0;
    // FreeType gives the advance in 16.16 fixed point, HarfBuzz wants 1/64 pixel. An advance of
    // 12.5 pixels is cut to 12 and returned as 768, which toPixels() later turns back into exactly
    // 12.
    return hb_position_t((advance >> 16) * 64);
}

// Serves GPOS anchors that are tied to a point of the hinted outline. Glyphs without an outline,
// such as bitmaps, and point numbers past the end report failure with both coordinates at 0.
hb_bool_t contourPoint(hb_font_t *, void *fontData, hb_codepoint_t glyph, unsigned int pointIndex,
                       hb_position_t *x, hb_position_t *y, void *)
{
    auto *font = static_cast<OrvFontFilePrivate *>(fontData);
    FT_Face face = font->face();
    *x = *y = 0;
    if (!face)
        return false;
    const FT_GlyphSlot slot = font->loadGlyphWithFlags(glyph, FT_LOAD_DEFAULT);
    if (!slot)
        return false;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || pointIndex >= unsigned(slot->outline.n_points))
        return false;
    *x = hb_position_t(slot->outline.points[pointIndex].x);
    *y = hb_position_t(slot->outline.points[pointIndex].y);
    return true;
}

hb_font_funcs_t *fontFunctions()
{
    // Made once and never changed again, so every thread may share it.
    static hb_font_funcs_t *const functions = [] {
        hb_font_funcs_t *f = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(f, nominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advance_func(f, horizontalAdvance, nullptr, nullptr);
        hb_font_funcs_set_glyph_contour_point_func(f, contourPoint, nullptr, nullptr);
        hb_font_funcs_make_immutable(f);
        return f;
    }();
    return functions;
}

} // namespace

// The font file is kept as a plain pointer and not owned, so it must stay valid whenever layout()
// runs.
OrvGlyphLayout::OrvGlyphLayout(OrvFontFile *fontFile, QObject *parent)
    : QObject(parent)
    , m_fontFile(fontFile)
    , m_result(new Result)
{
}

// Defined here because unique_ptr needs the complete Result to delete it, and the header only
// declares that type.
OrvGlyphLayout::~OrvGlyphLayout() = default;

void OrvGlyphLayout::setText(const QString &text)
{
    m_text = text;
    layout();
}

void OrvGlyphLayout::layout()
{
    OrvFontFilePrivate *font = m_fontFile ? m_fontFile->privatePart() : nullptr;
    FT_Face face = font ? font->face() : nullptr;
    if (!face || m_text.isEmpty())
        return;

    // No destroy callback is passed: the face stays the font file's, and hb_face_destroy() below
    // does not release it.
    hb_face_t *hbFace = hb_ft_face_create(face, nullptr);
    hb_font_t *hbFont = hb_font_create(hbFace);
    // The font file's private part becomes the fontData that each callback casts back, so both
    // must name the same type.
    hb_font_set_funcs(hbFont, fontFunctions(), font, nullptr);
    if (face->size) {
        const FT_Size_Metrics &metrics = face->size->metrics;
        hb_font_set_ppem(hbFont, metrics.x_ppem, metrics.y_ppem);
        // HarfBuzz positions in 1/64 pixel: the scale is pixels per em times 64.
        const auto scale = [face](FT_Fixed ftScale) {
            // ftScale is a 16.16 factor from font units to 1/64 pixel. At 16 pixels per em and
            // 2048 units, it is 32768, and 32768 * 2048 >> 16 gives 1024, that is 16 * 64. Adding
            // 1 << 15 rounds to nearest.
            return int((qint64(ftScale) * face->units_per_EM + (1 << 15)) >> 16);
        };
        hb_font_set_scale(hbFont, scale(metrics.x_scale), scale(metrics.y_scale));
    }

    hb_buffer_t *buffer = hb_buffer_create();
    // The whole text is added from offset 0, so HarfBuzz's cluster values are UTF-16 indices into
    // m_text. The cluster map below relies on this.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t *>(m_text.utf16()), m_text.size(), 0,
                        m_text.size());
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_COMMON);

    // Only GPOS kerning moves glyphs: a face without positioning keeps its
    // plain advances, so an old 'kern' table is not applied.
    hb_feature_t noKern;
    hb_feature_from_string("-kern", -1, &noKern);
    const bool hasPositioning = hb_ot_layout_has_positioning(hbFace);
    hb_shape(hbFont, buffer, hasPositioning ? nullptr : &noKern, hasPositioning ? 0 : 1);

    unsigned int count = 0;
    const hb_glyph_info_t *infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *positions = hb_buffer_get_glyph_positions(buffer, nullptr);

    // The arrays are copied out here because infos and positions belong to the buffer and die with
    // it.
    Result &r = *m_result;
    r.glyphs.resize(int(count));
    r.attributes.resize(int(count));
    r.advances.resize(int(count));
    r.offsets.resize(int(count));
    for (unsigned int i = 0; i < count; ++i) {
        r.glyphs[int(i)] = infos[i].codepoint;
        r.attributes[int(i)] = quint16(hb_glyph_info_get_glyph_flags(&infos[i]));
        r.advances[int(i)] = toPixels(positions[i].x_advance);
        // HarfBuzz's y axis points up, ours down.
        r.offsets[int(i)] = Offset{toPixels(positions[i].x_offset), toPixels(-positions[i].y_offset)};
    }

    // Every UTF-16 unit names the first glyph of the cluster it belongs to.
    const int length = m_text.size();
    r.logClusters.resize(length);
    // resize() keeps values from an earlier text, so the map is cleared before the clusters are
    // written.
    std::fill(r.logClusters.begin(), r.logClusters.end(), quint16(0));
    unsigned int glyph = 0;
    // Each pass handles one cluster, a run of glyphs with the same cluster value. If "fia" is
    // shaped to a ligature and an "a", the clusters are 0 and 2: units 0 and 1 get glyph 0, unit 2
    // gets glyph 1. For the last cluster no greater value follows, so it reaches to the end of the
    // text.
    while (glyph < count) {
        const unsigned int cluster = infos[glyph].cluster;
        unsigned int next = glyph + 1;
        while (next < count && infos[next].cluster == cluster)
            ++next;
        // The cluster covers the units up to the start of the next one.
        unsigned int end = unsigned(length);
        for (unsigned int k = next; k < count; ++k) {
            if (infos[k].cluster > cluster) {
                end = infos[k].cluster;
                break;
            }
        }
        for (unsigned int unit = cluster; unit < end && unit < unsigned(length); ++unit)
            r.logClusters[int(unit)] = quint16(glyph);
        glyph = next;
    }
    m_glyphCount = int(count);

    hb_buffer_destroy(buffer);
    hb_font_destroy(hbFont);
    hb_face_destroy(hbFace);
}

QVector<quint32> OrvGlyphLayout::glyphs() const
{
    return QVector<quint32>(m_result->glyphs.cbegin(), m_result->glyphs.cbegin() + m_glyphCount);
}

QVector<qint32> OrvGlyphLayout::advances() const
{
    return QVector<qint32>(m_result->advances.cbegin(), m_result->advances.cbegin() + m_glyphCount);
}

QVector<OrvGlyphLayout::Offset> OrvGlyphLayout::offsets() const
{
    return QVector<Offset>(m_result->offsets.cbegin(), m_result->offsets.cbegin() + m_glyphCount);
}

// Holds one entry per UTF-16 unit, not per glyph, so its length can differ from glyphCount().
QVector<quint16> OrvGlyphLayout::logClusters() const
{
    return QVector<quint16>(m_result->logClusters.cbegin(), m_result->logClusters.cend());
}

int OrvGlyphLayout::rangeWidth(int start, int length) const
{
    if (length <= 0 || m_glyphCount == 0)
        return 0;
    // A range reaching outside the text is clipped: start -1 with length 3 covers units 0 and 1.
    const int first = qMax(0, start);
    const int last = qMin(start + length, m_result->logClusters.size());
    // Units of one cluster share a glyph, whose advance must count once. With advances 9 and 7 for
    // the ligature and "a" of "fia", the full range gives 16, and unit 1 alone gives the
    // ligature's whole 9.
    std::vector<bool> counted(size_t(m_glyphCount), false);
    int width = 0;
    for (int unit = first; unit < last; ++unit) {
        const quint16 glyph = m_result->logClusters.at(unit);
        if (glyph >= m_glyphCount || counted[glyph])
            continue;
        counted[glyph] = true;
        width += m_result->advances.at(glyph);
    }
    return width;
}

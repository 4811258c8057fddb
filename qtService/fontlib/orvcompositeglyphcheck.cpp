/*
 * Works out how deep a TrueType glyph's chain of components goes and how many outlines loading it
 * would read, straight from the loca and glyf tables. The constructor keeps the loca table and
 * sets m_applies only when everything needed could be read; isLoadable then walks the components
 * through measure, which finds the bytes of a glyph with glyphRange. Costs are kept per glyph in
 * m_costs, which saves measuring shared parts again and also shows a cycle.
 */
#include "orvcompositeglyphcheck.h"

#include <QtEndian>

#include <algorithm>

#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

namespace {

// Both are negative, so measure and isLoadable tell them from a real depth by one test of the
// sign.
constexpr int Refused = -2;
constexpr int Measuring = -1;

// Composite glyph component flags.
constexpr quint16 ArgsAreWords = 0x0001;
constexpr quint16 HasScale = 0x0008;
constexpr quint16 MoreComponents = 0x0020;
constexpr quint16 HasXYScale = 0x0040;
constexpr quint16 HasTwoByTwo = 0x0080;

// Reads part of a table through FreeType, which knows where the face's
// tables lie in any container (plain, collection, resource fork).
bool readTable(FT_Face face, FT_ULong tag, FT_Long offset, QByteArray &out, FT_ULong length)
{
    // With a length of 0 FreeType only reports the table's size, so out stays empty and the call
    // still succeeds.
    out.resize(int(length));
    FT_ULong size = length;
    return FT_Load_Sfnt_Table(face, tag, offset, reinterpret_cast<FT_Byte *>(out.data()), &size) == 0;
}

} // namespace

OrvCompositeGlyphCheck::OrvCompositeGlyphCheck(FT_Face face)
    : m_face(face)
{
    // Each early return here leaves m_applies false, and isLoadable then passes every glyph.
    if (!face || !FT_IS_SFNT(face))
        return;
    FT_ULong glyfLength = 0;
    FT_ULong locaLength = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyfLength) != 0
        || FT_Load_Sfnt_Table(face, TTAG_loca, 0, nullptr, &locaLength) != 0)
        return;
    const auto *head = static_cast<const TT_Header *>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    if (!head)
        return;
    m_longOffsets = head->Index_To_Loc_Format != 0;
    // loca has one entry more than there are glyphs, at most 65536 of them.
    locaLength = std::min<FT_ULong>(locaLength, (m_longOffsets ? 4 : 2) * 65537UL);
    if (!readTable(face, TTAG_loca, 0, m_loca, locaLength))
        return;
    // Ten bytes of short offsets make 5 entries, hence 4 glyphs: a glyph ends where the next entry
    // starts.
    const quint32 entries = quint32(m_loca.size()) / (m_longOffsets ? 4 : 2);
    if (entries < 2)
        return;
    m_glyphCount = entries - 1;
    m_glyfLength = glyfLength;
    m_applies = true;
}

bool OrvCompositeGlyphCheck::isLoadable(quint32 glyphIndex)
{
    if (!m_applies)
        return true;
    const Cost cost = measure(glyphIndex, 0);
    return cost.depth >= 0 && cost.depth <= MaximumDepth && cost.components <= MaximumComponents;
}

bool OrvCompositeGlyphCheck::glyphRange(quint32 glyphIndex, quint32 *offset, quint32 *length) const
{
    if (glyphIndex >= m_glyphCount)
        return false;
    const auto *loca = reinterpret_cast<const uchar *>(m_loca.constData());
    quint32 start, end;
    if (m_longOffsets) {
        start = qFromBigEndian<quint32>(loca + 4 * glyphIndex);
        end = qFromBigEndian<quint32>(loca + 4 * (glyphIndex + 1));
    } else {
        // Short entries hold half the offset: 50 and 80 mean bytes 100 to 160.
        start = 2U * qFromBigEndian<quint16>(loca + 2 * glyphIndex);
        end = 2U * qFromBigEndian<quint16>(loca + 2 * (glyphIndex + 1));
    }
    if (end <= start || start >= m_glyfLength)
        return false;
    *offset = start;
    *length = quint32(std::min<FT_ULong>(end, m_glyfLength) - start);
    return true;
}

OrvCompositeGlyphCheck::Cost OrvCompositeGlyphCheck::measure(quint32 glyphIndex, int level)
{
    const auto known = m_costs.constFind(glyphIndex);
    if (known != m_costs.constEnd()) {
        // A glyph met again while its own components are measured is a cycle.
        if (known->depth == Measuring)
            return Cost{Refused, 0};
        return *known;
    }
    // Bounds this function's own recursion as well; nothing is stored, since the glyph itself was
    // not measured.
    if (level > MaximumDepth)
        return Cost{Refused, 0};

    // A glyph counts as one outline itself: a composite of two simple glyphs comes to depth 1 and
    // 3 components.
    Cost cost{0, 1};
    quint32 offset = 0, length = 0;
    // The contour count, read straight into place: most glyphs are simple
    // and need no more.
    uchar contours[2];
    FT_ULong contoursLength = sizeof contours;
    // Empty or unreadable glyphs load as nothing; simple glyphs end the chain.
    if (!glyphRange(glyphIndex, &offset, &length) || length < 10
        || FT_Load_Sfnt_Table(m_face, TTAG_glyf, FT_Long(offset), contours, &contoursLength) != 0
        || qFromBigEndian<qint16>(contours) >= 0) {
        m_costs.insert(glyphIndex, cost);
        return cost;
    }

    QByteArray glyph;
    if (!readTable(m_face, TTAG_glyf, FT_Long(offset), glyph, length)) {
        m_costs.insert(glyphIndex, cost);
        return cost;
    }
    // Stored before the components are visited, so that meeting this glyph again below is seen as
    // a cycle. The insert after the loop replaces it.
    m_costs.insert(glyphIndex, Cost{Measuring, 0});
    const auto *bytes = reinterpret_cast<const uchar *>(glyph.constData());
    // Component records follow the 10-byte glyph header; the flag is preset so that the loop
    // starts.
    quint32 position = 10;
    quint16 flags = MoreComponents;
    while ((flags & MoreComponents) && position + 4 <= length) {
        flags = qFromBigEndian<quint16>(bytes + position);
        const quint32 component = qFromBigEndian<quint16>(bytes + position + 2);
        // Flags and glyph index take 4 bytes, then come the arguments and a scale: word arguments
        // with an x and y scale make 12 in all.
        position += 4 + ((flags & ArgsAreWords) ? 4 : 2);
        if (flags & HasScale)
            position += 2;
        else if (flags & HasXYScale)
            position += 4;
        else if (flags & HasTwoByTwo)
            position += 8;
        const Cost part = measure(component, level + 1);
        if (part.depth < 0) {
            cost = part;
            break;
        }
        cost.depth = std::max(cost.depth, part.depth + 1);
        // Held at one past the limit, so parts used over and over cannot overflow the sum, yet it
        // still counts as too many.
        cost.components = std::min(cost.components + part.components, MaximumComponents + 1);
    }
    if (cost.depth >= 0 && (cost.depth > MaximumDepth || cost.components > MaximumComponents))
        cost.depth = Refused;
    m_costs.insert(glyphIndex, cost);
    return cost;
}

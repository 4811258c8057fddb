#pragma once

#include <QByteArray>
#include <QHash>

#include <ft2build.h>
#include FT_FREETYPE_H

// Tells, without FreeType loading it, whether a TrueType glyph is safe to
// load. A composite glyph names other glyphs, which may be composites
// again; FreeType follows such a chain recursively as deep as the font
// claims, so a hostile font can exhaust the stack or take minutes. Faces
// without TrueType outlines pass every glyph.
class OrvCompositeGlyphCheck
{
public:
    // Deeper nesting than real fonts use by far (they stay under 8).
    static constexpr int MaximumDepth = 64;
    // Glyph outlines FreeType would read for one glyph, shared parts counted
    // each time they are used.
    static constexpr qint64 MaximumComponents = 65536;

    explicit OrvCompositeGlyphCheck(FT_Face face);

    bool isLoadable(quint32 glyphIndex);

private:
    struct Cost
    {
        int depth = 0;          // -1 while being measured (a cycle), -2 refused
        qint64 components = 0;
    };

    Cost measure(quint32 glyphIndex, int level);
    bool glyphRange(quint32 glyphIndex, quint32 *offset, quint32 *length) const;

    FT_Face m_face = nullptr;
    bool m_applies = false;
    bool m_longOffsets = false;
    quint32 m_glyphCount = 0;
    FT_ULong m_glyfLength = 0;
    QByteArray m_loca;
    QHash<quint32, Cost> m_costs;
};

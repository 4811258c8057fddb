#pragma once

#include "orvcompositeglyphcheck.h"

#include <QHash>
#include <QPair>
#include <QVector>

#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

class OrvFontFilePrivate;

// Tables of one open face, each built on its first request and dropped when
// the face closes.
class OrvFontFileCache
{
public:
    // A name record inside FreeType's face data, valid while the face is open.
    struct NameRef
    {
        const FT_Byte *string = nullptr;
        FT_UInt length = 0;
    };
    // platform id -> language id -> name id -> record
    using NameTable = QHash<int, QHash<int, QHash<int, NameRef>>>;
    // block index -> (position of its first character, number of characters)
    using BlockRanges = QHash<int, QPair<int, int>>;

    const NameTable &nameTable(FT_Face face);
    const QVector<FT_CharMap> &charmaps(FT_Face face);
    const QVector<ushort> &characters(OrvFontFilePrivate *font);
    const BlockRanges &blockRanges(OrvFontFilePrivate *font);
    OrvCompositeGlyphCheck &compositeCheck(FT_Face face);

private:
    NameTable m_names;
    QVector<FT_CharMap> m_charmaps;
    QVector<ushort> m_characters;
    BlockRanges m_blockRanges;
    std::unique_ptr<OrvCompositeGlyphCheck> m_compositeCheck;
    bool m_hasNames = false;
    bool m_hasCharmaps = false;
    bool m_hasCharacters = false;
    bool m_hasBlockRanges = false;
};

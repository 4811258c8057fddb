/*
 * Builds lookup tables for one open face, each on its first request, and hands out references to
 * the stored result afterwards. A flag set before the filling marks a table as done, so an empty
 * result is kept too and not computed again. Without a face nothing is marked, and a later call
 * can still build the table. The block ranges are positions in the character list, so that list is
 * built first and must keep its order.
 */
#include "orvfontfilecache.h"
#include "orvfontfile.h"
#include "orvfontfile_p.h"

#include <algorithm>

#include FT_SFNT_NAMES_H

const OrvFontFileCache::NameTable &OrvFontFileCache::nameTable(FT_Face face)
{
    // Bytes are not copied: each entry points into the face's own memory and carries its length,
    // so both are needed to read it.
    if (m_hasNames || !face)
        return m_names;
    m_hasNames = true;
    if (!FT_IS_SFNT(face))
        return m_names;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0)
            continue;
        // The encoding id is not part of the key: the last record read wins.
        m_names[name.platform_id][name.language_id][name.name_id] = NameRef{name.string, name.string_len};
    }
    return m_names;
}

// Copies the face's charmap pointers in the face's own order; the charmaps still belong to
// FreeType.
const QVector<FT_CharMap> &OrvFontFileCache::charmaps(FT_Face face)
{
    if (m_hasCharmaps || !face)
        return m_charmaps;
    m_hasCharmaps = true;
    for (int i = 0; i < face->num_charmaps; ++i)
        m_charmaps.append(face->charmaps[i]);
    return m_charmaps;
}

// The list follows whichever charmap is selected at the first request; selecting another one later
// does not rebuild it. The non-Unicode branch loads glyphs, so it replaces what the face's glyph
// slot held.
const QVector<ushort> &OrvFontFileCache::characters(OrvFontFilePrivate *font)
{
    FT_Face face = font->face();
    if (m_hasCharacters || !face)
        return m_characters;
    m_hasCharacters = true;
    if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE) {
        FT_UInt glyph = 0;
        FT_ULong previous = 0;
        bool first = true;
        for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0; code = FT_Get_Next_Char(face, code, &glyph)) {
            // Codes come in ascending order; stop past the 16-bit range, and
            // on a damaged map that does not advance.
            if (code > 0xFFFF || (!first && code <= previous))
                break;
            first = false;
            previous = code;
            // Control codes are left out, but they still take part in the check that codes
            // advance.
            if (code >= 0x20)
                m_characters.append(ushort(code));
        }
    } else {
        // Codes of symbol and legacy maps are shown shifted into the
        // printable Latin-1 range.
        m_characters.append(0);
        for (ushort code = 4; code <= 225; ++code) {
            const FT_UInt glyph = FT_Get_Char_Index(face, code);
            if (glyph == 0 || !font->loadGlyph(glyph, false))
                continue;
            // Code 4 becomes 33, 126 becomes 155, 127 becomes 157 and 225 becomes 255; 156 is
            // never produced.
            m_characters.append(code <= 126 ? ushort(code + 29) : ushort(code + 30));
        }
    }
    std::sort(m_characters.begin(), m_characters.end());
    return m_characters;
}

// Works only because the character list is sorted: the characters of one block then stand side by
// side, and a start and a count describe them. If one block covers the first two characters and
// another the third, the entries are (0, 1) grown to (0, 2), and (2, 1).
const OrvFontFileCache::BlockRanges &OrvFontFileCache::blockRanges(OrvFontFilePrivate *font)
{
    if (m_hasBlockRanges || !font->face())
        return m_blockRanges;
    const QVector<ushort> &list = characters(font);
    m_hasBlockRanges = true;
    const QVector<OrvFontFile::UnicodeBlock> blocks = OrvFontFile::unicodeBlocks();
    for (int position = 0; position < list.size(); ++position) {
        const int code = list.at(position);
        for (int block = 0; block < blocks.size(); ++block) {
            if (code < blocks.at(block).firstCodePoint || code > blocks.at(block).lastCodePoint)
                continue;
            auto it = m_blockRanges.find(block);
            if (it == m_blockRanges.end())
                m_blockRanges.insert(block, qMakePair(position, 1));
            else
                ++it->second;
            // A character counts for the first block that contains it; one in no block is skipped
            // but still takes up a position.
            break;
        }
    }
    return m_blockRanges;
}

// The face is used only when the checker is created; later calls return that checker whatever face
// they pass.
OrvCompositeGlyphCheck &OrvFontFileCache::compositeCheck(FT_Face face)
{
    if (!m_compositeCheck)
        m_compositeCheck.reset(new OrvCompositeGlyphCheck(face));
    return *m_compositeCheck;
}

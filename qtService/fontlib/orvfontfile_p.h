#pragma once

#include "orvfontfilebuffer.h"
#include "orvfontfilecache.h"
#include "orvfontmetrics.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

#include <ft2build.h>
#include FT_FREETYPE_H

// The state of one OrvFontFile. Everything that touches the face checks the
// owner thread first.
class OrvFontFilePrivate : public QObject
{
    Q_OBJECT
public:
    OrvFontFilePrivate(const QString &path, QObject *parent);
    ~OrvFontFilePrivate() override;

    bool isOwnerThread() const;
    // The face, only in the owner thread while open; null otherwise.
    FT_Face face() const;

    // given: the bytes of the file read already; then no file is touched.
    bool open(int faceIndex, const OrvFontFileBuffer::Data &given = nullptr);
    void close();

    // Loads a glyph into the face's glyph slot (outlines only, light hinting).
    // The slot is reused when it surely still holds this glyph from our own
    // last successful load; null when FreeType fails.
    FT_GlyphSlot loadGlyph(quint32 glyphIndex, bool force);
    FT_GlyphSlot loadCharacterGlyph(ushort character, bool force);
    // Any FreeType call that loads into the glyph slot behind loadGlyph's back
    // (advance queries, shaping callbacks) must call this.
    void forgetLoadedGlyph() { m_slotHoldsLastGlyph = false; }
    // Whether FreeType may load the glyph: composite chains that are too deep
    // or too large are refused before FreeType follows them.
    bool isGlyphLoadable(quint32 glyphIndex);
    // FT_Get_Advance and FT_Load_Glyph for callers that need other flags;
    // both refuse glyphs that are not loadable and forget the slot's glyph.
    bool glyphAdvance(quint32 glyphIndex, FT_Int32 flags, FT_Fixed *advance);
    FT_GlyphSlot loadGlyphWithFlags(quint32 glyphIndex, FT_Int32 flags);

    OrvFontFileCache &cache() { return *m_cache; }

    quint64 m_ownerThread;
    OrvFontMetrics::MetricsCorrection m_correction;
    OrvFontFileBuffer::Data m_data;
    bool m_dataIsOwnFile = false; // m_data holds the file m_path names
    QString m_path;
    FT_Face m_face = nullptr;
    FT_Library m_library = nullptr;
    quint32 m_lastLoadedGlyph = 0;
    bool m_slotHoldsLastGlyph = false;
    std::unique_ptr<OrvFontFileCache> m_cache;
};

#pragma once

#include "orvfontfilebuffer.h"
#include "orvfontmetrics.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

class OrvFontFile;

// Single glyphs of one font face rendered at registered pixel sizes and kept
// under text keys: "pixelSize.dpi" per size, "cacheId-sizeKey-code" per glyph.
// The cache id digests the font's path, correction, face and block, so a
// change of any of them gives new glyph keys. The images kept are bounded by
// their bytes, the least recently used going first: a block of tens of
// thousands of glyphs must not stay in memory once scrolled through. The
// face is opened once, from the file's bytes read already: drawing never
// reads the file (a share may take minutes to answer). GUI thread only.
class OrvGlyphImageCache
{
public:
    struct SizeEntry
    {
        int renderMode = 0; // 0: render on request, 1: render the whole block up front
        int pixelSize = 0;  // device-independent pixels
        int dpi = 72;       // only part of the key
    };
    using SizeEntryPtr = QSharedPointer<SizeEntry>;

    OrvGlyphImageCache();
    ~OrvGlyphImageCache();

    // data: the bytes of the file at path; null draws nothing.
    void setFont(const QString &path, const OrvFontFileBuffer::Data &data,
                 const OrvFontMetrics::MetricsCorrection &correction, int faceIndex, int rangeIndex);
    // The characters of the block that the face maps, in ascending order.
    QVector<ushort> characters() const;
    bool isOpen() const { return m_file != nullptr; }
    QString addSize(int pixelSize, int dpi, int renderMode);
    void removeSize(const QString &sizeKey);
    QString glyphKey(const QString &sizeKey, int character) const;
    QImage requestImage(const QString &glyphKey, QSize *size = nullptr, const QSize &requestedSize = QSize());

    QString cacheId() const { return m_cacheId; }
    int rangeFirst() const { return m_rangeFirst; }
    int rangeLast() const { return m_rangeLast; }

    // The size of every glyph image at a pixel size: the em square as wide
    // as the correction's widest box, rounded up, and a margin on each side
    // for ink that rounding puts just beyond it.
    static QSize imageSize(int pixelSize, const OrvFontMetrics::MetricsCorrection &correction);
    static int imageMargin(int pixelSize);
    // The bytes of images kept at most.
    static constexpr int MaximumCost = 32 * 1024 * 1024;

    static QString sizeKey(int pixelSize, int dpi);
    static QString cacheIdOf(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                             int faceIndex, int rangeIndex);

private:
    void renderAll(const QString &sizeKey, const SizeEntry &entry);
    QImage renderGlyph(const QString &sizeKey, const SizeEntry &entry, int character);

    QString m_path;
    std::unique_ptr<OrvFontFile> m_file; // open while a face is set
    OrvFontMetrics::MetricsCorrection m_correction;
    int m_faceIndex = 0;
    int m_rangeIndex = -1;
    QString m_cacheId;
    QString m_rangeName;
    int m_rangeFirst = 0;
    int m_rangeLast = 0;
    QHash<QString, SizeEntryPtr> m_sizes;
    QCache<QString, QImage> m_images;
};

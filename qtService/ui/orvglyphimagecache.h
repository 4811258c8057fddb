#pragma once

#include "orvfontmetrics.h"

#include <QHash>
#include <QImage>
#include <QSharedPointer>
#include <QString>

// Single glyphs of one font face rendered at registered pixel sizes and kept
// under text keys: "pixelSize.dpi" per size, "cacheId-sizeKey-code" per glyph.
// The cache id digests the font's path, correction, face and block, so a
// change of any of them gives new glyph keys. GUI thread only.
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

    OrvGlyphImageCache() = default;

    void setFont(const QString &path, const OrvFontMetrics::MetricsCorrection &correction, int faceIndex,
                 int rangeIndex);
    QString addSize(int pixelSize, int dpi, int renderMode);
    void removeSize(const QString &sizeKey);
    QString glyphKey(const QString &sizeKey, int character) const;
    QImage requestImage(const QString &glyphKey, QSize *size = nullptr, const QSize &requestedSize = QSize());

    QString cacheId() const { return m_cacheId; }
    int rangeFirst() const { return m_rangeFirst; }
    int rangeLast() const { return m_rangeLast; }

    static QString sizeKey(int pixelSize, int dpi);
    static QString cacheIdOf(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                             int faceIndex, int rangeIndex);

private:
    void renderAll(const QString &sizeKey, const SizeEntry &entry);
    void renderGlyph(const QString &sizeKey, const SizeEntry &entry, int character);

    QString m_path;
    OrvFontMetrics::MetricsCorrection m_correction;
    int m_faceIndex = 0;
    int m_rangeIndex = -1;
    QString m_cacheId;
    QString m_rangeName;
    int m_rangeFirst = 0;
    int m_rangeLast = 0;
    QHash<QString, SizeEntryPtr> m_sizes;
    QHash<QString, QHash<QString, QImage>> m_images;
};

/*
 * Renders the glyphs of one face and hands them out by text key. setFont() opens the face from
 * bytes already in memory and sets the block's range, and addSize() registers a pixel size; they
 * may come in either order, since both render the sizes with mode 1. glyphKey() builds the keys
 * and requestImage() splits them again, drawing what the cache does not hold. Images enter the
 * cache through renderGlyph() alone.
 */
#include "orvglyphimagecache.h"
#include "orvpaths.h"

#include "orvfontfile.h"
#include "orvfontpainter.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

// Four bytes in a fixed order, so that the digest does not depend on the machine: 1 becomes 01 00
// 00 00.
QByteArray littleEndian(int value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

} // namespace

OrvGlyphImageCache::OrvGlyphImageCache()
{
    m_images.setMaxCost(MaximumCost);
}

OrvGlyphImageCache::~OrvGlyphImageCache() = default;

int OrvGlyphImageCache::imageMargin(int pixelSize)
{
    // The correction is measured on whole pixels at a small size: scaled
    // up, its rounding puts ink up to a pixel beyond the em square at small
    // sizes and a few percent of the size at large ones.
    return 2 + pixelSize / 16;
}

// With a factor of 1.25, size 32 gets a margin of 4 and becomes 40 + 8 = 48 wide and 32 + 8 = 40
// high. A size of 0 gives an empty image size, without margins.
QSize OrvGlyphImageCache::imageSize(int pixelSize, const OrvFontMetrics::MetricsCorrection &correction)
{
    const int margin = pixelSize > 0 ? imageMargin(pixelSize) : 0;
    return QSize(int(std::ceil(pixelSize * correction.y)) + 2 * margin, pixelSize + 2 * margin);
}

QString OrvGlyphImageCache::sizeKey(int pixelSize, int dpi)
{
    return QStringLiteral("%1.%2").arg(pixelSize).arg(dpi);
}

QString OrvGlyphImageCache::cacheIdOf(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                                      int faceIndex, int rangeIndex)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(orv::fileNameBytes(path));
    hash.addData(correction.toString().toUtf8());
    hash.addData(littleEndian(faceIndex));
    hash.addData(littleEndian(rangeIndex));
    // Hex digits hold no dash, so the id can stand before the dashes at which glyph keys are
    // split.
    return QString::fromLatin1(hash.result().toHex());
}

void OrvGlyphImageCache::setFont(const QString &path, const OrvFontFileBuffer::Data &data,
                                 const OrvFontMetrics::MetricsCorrection &correction, int faceIndex, int rangeIndex)
{
    m_path = path;
    m_file.reset(new OrvFontFile(path));
    // Null bytes or a face that does not open leave m_file null; characters() is then empty and
    // renderGlyph() gives null images.
    if (!data || !m_file->open(faceIndex, data))
        m_file.reset();
    else
        m_file->setMetricsCorrection(correction); // every size set from now on is corrected
    m_correction = correction;
    m_faceIndex = faceIndex;
    m_rangeIndex = rangeIndex;
    m_cacheId = cacheIdOf(path, correction, faceIndex, rangeIndex);
    // -1 stands for no block: characters() and renderGlyph() give nothing then.
    if (rangeIndex != -1) {
        const OrvFontFile::UnicodeBlock block = OrvFontFile::unicodeBlock(rangeIndex);
        m_rangeName = block.name;
        m_rangeFirst = block.firstCodePoint;
        m_rangeLast = block.lastCodePoint;
    }
    // The old images carry the old cache id. They must go before the loop below, which fills the
    // cache with the new ones.
    m_images.clear();
    for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it) {
        if (it.value()->renderMode == 1)
            renderAll(it.key(), *it.value());
    }
}

// Returns the new key, such as "12.72" for 12 pixels at 72 dpi, or an empty string when the size
// is registered already; its first render mode then stays.
QString OrvGlyphImageCache::addSize(int pixelSize, int dpi, int renderMode)
{
    const QString key = sizeKey(pixelSize, dpi);
    if (m_sizes.contains(key))
        return QString();
    SizeEntryPtr entry(new SizeEntry{renderMode, pixelSize, dpi});
    m_sizes.insert(key, entry);
    if (renderMode == 1)
        renderAll(key, *entry);
    return key;
}

void OrvGlyphImageCache::removeSize(const QString &sizeKey)
{
    if (!m_sizes.remove(sizeKey))
        return;
    // keys() is a copy, so images can be removed while it is walked.
    const QStringList keys = m_images.keys();
    for (const QString &key : keys) {
        if (key.section(QLatin1Char('-'), 1, 1) == sizeKey)
            m_images.remove(key);
    }
}

QString OrvGlyphImageCache::glyphKey(const QString &sizeKey, int character) const
{
    if (character < m_rangeFirst || character > m_rangeLast || !m_sizes.contains(sizeKey))
        return QString();
    return QStringLiteral("%1-%2-%3").arg(m_cacheId, sizeKey).arg(character);
}

// A key "id-12.72-65" is split into the size "12.72" and the character 65. What cannot be drawn
// comes back as a null image with size 0 x 0.
QImage OrvGlyphImageCache::requestImage(const QString &glyphKey, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(requestedSize)
    const QString key = glyphKey.section(QLatin1Char('-'), 1, 1);
    const SizeEntryPtr entry = m_sizes.value(key);
    QImage image;
    const QImage *stored = m_images.object(glyphKey);
    // A glyph kept is drawn again only for another screen's pixel ratio;
    // one that gave way to others is drawn anew.
    if (stored && stored->devicePixelRatio() == qApp->devicePixelRatio()) {
        // Copied at once: the cache owns the stored image and may delete it at the next insert.
        image = *stored;
    } else if (entry) {
        bool ok = false;
        const int character = glyphKey.section(QLatin1Char('-'), 2, 2).toInt(&ok);
        // Only a key that glyphKey() would build now is drawn, which turns away the id of an
        // earlier font and characters outside the block.
        if (ok && glyphKey == this->glyphKey(key, character))
            image = renderGlyph(key, *entry, character);
    }
    if (size)
        *size = image.size();
    return image;
}

QVector<ushort> OrvGlyphImageCache::characters() const
{
    if (!m_file || m_rangeIndex == -1)
        return QVector<ushort>();
    QVector<ushort> list = m_file->characters(m_rangeIndex);
    std::sort(list.begin(), list.end());
    return list;
}

void OrvGlyphImageCache::renderAll(const QString &sizeKey, const SizeEntry &entry)
{
    if (entry.pixelSize <= 0)
        return;
    const QVector<ushort> list = characters();
    // The returned images are dropped; the call counts for what it puts into the cache.
    for (ushort character : list)
        renderGlyph(sizeKey, entry, character);
}

QImage OrvGlyphImageCache::renderGlyph(const QString &sizeKey, const SizeEntry &entry, int character)
{
    // The character is drawn as a ushort, so codes above 0xFFFF would be cut to another character.
    if (!m_file || m_rangeIndex == -1 || entry.pixelSize <= 0 || character < 0 || character > 0xFFFF)
        return QImage();
    OrvFontFile &file = *m_file;
    const qreal ratio = qApp->devicePixelRatio();
    // Drawn in device pixels: size 12 at a ratio of 2 is rendered at 24.
    file.setPixelSize(int(ratio * entry.pixelSize));
    const int em = file.pixelsPerEm();
    if (em <= 0 || !m_correction.isSet())
        return QImage();
    QImage image(imageSize(em, m_correction), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(Qt::transparent);
    {
        // This scope ends both painters before the image is given its ratio and shared with the
        // cache.
        const int margin = imageMargin(em);
        QPainter painter(&image);
        OrvFontPainter fontPainter(&painter, &file);
        fontPainter.drawCharacter(image.rect().adjusted(margin, margin, -margin, -margin),
                                  Qt::AlignHCenter | Qt::AlignTop, ushort(character), image.rect());
    }
    image.setDevicePixelRatio(ratio);
    const QString key = glyphKey(sizeKey, character);
    // The cache takes ownership; the copy shares the pixels. QCache drops an object that costs
    // more than its limit at once, so the cost is capped and even a huge image is kept, alone. At
    // 4 bytes a pixel, 1000 x 1000 costs 4,000,000, and eight of those fit.
    if (!key.isEmpty())
        m_images.insert(key, new QImage(image), int(qMin<qsizetype>(image.sizeInBytes(), MaximumCost)));
    return image;
}

#include "orvglyphimagecache.h"

#include "orvfontfile.h"
#include "orvfontpainter.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>

namespace {

QByteArray littleEndian(int value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

} // namespace

QString OrvGlyphImageCache::sizeKey(int pixelSize, int dpi)
{
    return QStringLiteral("%1.%2").arg(pixelSize).arg(dpi);
}

QString OrvGlyphImageCache::cacheIdOf(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                                      int faceIndex, int rangeIndex)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(path.toUtf8());
    hash.addData(correction.toString().toUtf8());
    hash.addData(littleEndian(faceIndex));
    hash.addData(littleEndian(rangeIndex));
    return QString::fromLatin1(hash.result().toHex());
}

void OrvGlyphImageCache::setFont(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                                 int faceIndex, int rangeIndex)
{
    m_path = path;
    m_correction = correction;
    m_faceIndex = faceIndex;
    m_rangeIndex = rangeIndex;
    m_cacheId = cacheIdOf(path, correction, faceIndex, rangeIndex);
    if (rangeIndex != -1) {
        const OrvFontFile::UnicodeBlock block = OrvFontFile::unicodeBlock(rangeIndex);
        m_rangeName = block.name;
        m_rangeFirst = block.firstCodePoint;
        m_rangeLast = block.lastCodePoint;
    }
    m_images.clear();
    for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it)
        m_images.insert(it.key(), {});
    for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it) {
        if (it.value()->renderMode == 1)
            renderAll(it.key(), *it.value());
    }
}

QString OrvGlyphImageCache::addSize(int pixelSize, int dpi, int renderMode)
{
    const QString key = sizeKey(pixelSize, dpi);
    if (m_sizes.contains(key))
        return QString();
    SizeEntryPtr entry(new SizeEntry{renderMode, pixelSize, dpi});
    m_sizes.insert(key, entry);
    m_images.insert(key, {});
    if (renderMode == 1)
        renderAll(key, *entry);
    return key;
}

void OrvGlyphImageCache::removeSize(const QString &sizeKey)
{
    m_sizes.remove(sizeKey);
    m_images.remove(sizeKey);
}

QString OrvGlyphImageCache::glyphKey(const QString &sizeKey, int character) const
{
    if (character < m_rangeFirst || character > m_rangeLast || !m_sizes.contains(sizeKey))
        return QString();
    return QStringLiteral("%1-%2-%3").arg(m_cacheId, sizeKey).arg(character);
}

QImage OrvGlyphImageCache::requestImage(const QString &glyphKey, QSize *size, const QSize &requestedSize)
{
    Q_UNUSED(requestedSize)
    const QString key = glyphKey.section(QLatin1Char('-'), 1, 1);
    const SizeEntryPtr entry = m_sizes.value(key);
    if (entry && entry->renderMode == 0) {
        bool ok = false;
        const int character = glyphKey.section(QLatin1Char('-'), 2, 2).toInt(&ok);
        if (ok)
            renderGlyph(key, *entry, character);
    }
    const QImage image = m_images.value(key).value(glyphKey);
    if (size)
        *size = image.size();
    return image;
}

void OrvGlyphImageCache::renderAll(const QString &sizeKey, const SizeEntry &entry)
{
    if (m_rangeIndex == -1 || entry.pixelSize <= 0)
        return;
    OrvFontFile file(m_path);
    if (!file.open(m_faceIndex))
        return;
    const QVector<ushort> characters = file.characters(m_rangeIndex);
    for (ushort character : characters)
        renderGlyph(sizeKey, entry, character);
}

void OrvGlyphImageCache::renderGlyph(const QString &sizeKey, const SizeEntry &entry, int character)
{
    if (m_rangeIndex == -1 || entry.pixelSize <= 0 || character < 0 || character > 0xFFFF)
        return;
    OrvFontFile file(m_path);
    if (!file.open(m_faceIndex))
        return;
    const qreal ratio = qApp->devicePixelRatio();
    file.setPixelSize(int(ratio * entry.pixelSize));
    file.setMetricsCorrection(m_correction);
    const int em = file.pixelsPerEm();
    QImage image(int(em * m_correction.y), em, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        OrvFontPainter fontPainter(&painter, &file);
        fontPainter.drawCharacter(image.rect(), Qt::AlignHCenter | Qt::AlignTop, ushort(character));
    }
    image.setDevicePixelRatio(ratio);
    const QString key = glyphKey(sizeKey, character);
    if (!key.isEmpty())
        m_images[sizeKey].insert(key, image);
}

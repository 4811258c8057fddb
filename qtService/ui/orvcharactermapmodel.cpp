#include "orvcharactermapmodel.h"

#include "orvfontfile.h"
#include "orvglyphimagecache.h"
#include "orvuitables.h"

#include <QSize>

#include <algorithm>

OrvCharacterMapModel::OrvCharacterMapModel(QObject *parent)
    : QAbstractItemModel(parent), m_cache(new OrvGlyphImageCache)
{
}

OrvCharacterMapModel::~OrvCharacterMapModel() = default;

QModelIndex OrvCharacterMapModel::index(int row, int column, const QModelIndex &) const
{
    return createIndex(row, column);
}

QModelIndex OrvCharacterMapModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

int OrvCharacterMapModel::rowCount(const QModelIndex &) const
{
    return m_characters.size();
}

int OrvCharacterMapModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QSize OrvCharacterMapModel::imageSize(int size) const
{
    return OrvGlyphImageCache::imageSize(size, m_correction);
}

QSize OrvCharacterMapModel::normalImageSize() const
{
    return imageSize(m_normalImageSize);
}

QVariant OrvCharacterMapModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_characters.size())
        return QVariant();
    const int character = m_characters.at(index.row());
    const auto url = [&](const QString &sizeKey) {
        return QStringLiteral("image://%1/%2")
            .arg(OrvUiTables::characterImageProviderId(), m_cache->glyphKey(sizeKey, character));
    };
    switch (role) {
    case NormalImageUrlRole: return url(m_normalSizeKey);
    case LargeImageUrlRole: return url(m_largeSizeKey);
    case CharacterCodeRole: return QStringLiteral("0x%1").arg(character, 4, 16, QLatin1Char('0'));
    case NormalImageSizeRole: return imageSize(m_normalImageSize);
    case LargeImageSizeRole: return imageSize(m_largeImageSize);
    case NormalImageRole: return m_cache->requestImage(m_cache->glyphKey(m_normalSizeKey, character));
    case LargeImageRole: return m_cache->requestImage(m_cache->glyphKey(m_largeSizeKey, character));
    default: return QVariant();
    }
}

QHash<int, QByteArray> OrvCharacterMapModel::roleNames() const
{
    return {{NormalImageUrlRole, "normalImageUrl"},
            {LargeImageUrlRole, "largeImageUrl"},
            {CharacterCodeRole, "characterCode"},
            {NormalImageSizeRole, "normalImageSize"},
            {LargeImageSizeRole, "largeImageSize"}};
}

void OrvCharacterMapModel::setFont(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                                   int faceIndex, int rangeIndex)
{
    beginResetModel();
    m_cache->setFont(path, correction, faceIndex, rangeIndex);
    OrvFontFile file(path);
    if (file.open(faceIndex)) {
        QVector<ushort> characters = file.characters(rangeIndex);
        std::sort(characters.begin(), characters.end());
        m_characters = characters;
    }
    m_path = path;
    m_correction = correction;
    m_faceIndex = faceIndex;
    m_rangeIndex = rangeIndex;
    endResetModel();
}

void OrvCharacterMapModel::clear()
{
    beginResetModel();
    m_characters.clear();
    endResetModel();
}

void OrvCharacterMapModel::setImageSize(int size, int *stored, QString *key)
{
    beginResetModel();
    *stored = size;
    m_cache->removeSize(*key);
    *key = m_cache->addSize(size, 72, 0);
    endResetModel();
}

void OrvCharacterMapModel::setNormalImageSize(int size)
{
    setImageSize(size, &m_normalImageSize, &m_normalSizeKey);
}

void OrvCharacterMapModel::setLargeImageSize(int size)
{
    setImageSize(size, &m_largeImageSize, &m_largeSizeKey);
}

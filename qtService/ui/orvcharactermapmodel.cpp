/*
 * Feeds a view with the characters of one block of a font whose file is read elsewhere. setFont()
 * asks the shared loader for the bytes and empties the rows, onFileRead() receives them, and
 * showFont() hands them to the glyph cache and takes the rows from it. The file state records how
 * far this has come, and decides with the path whether an answer is still wanted. Rows and image
 * sizes change inside a model reset, so that views drop what they held.
 */
#include "orvcharactermapmodel.h"

#include "orvfontfileloader.h"
#include "orvglyphimagecache.h"
#include "orvuitables.h"

#include <QSize>

OrvCharacterMapModel::OrvCharacterMapModel(QObject *parent)
    : QAbstractItemModel(parent), m_cache(new OrvGlyphImageCache)
{
    // The loader is shared and also reports files that others asked for, so both handlers compare
    // the path.
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::finished, this, &OrvCharacterMapModel::onFileRead);
    connect(OrvFontFileLoader::instance(), &OrvFontFileLoader::shareSilent, this, [this](const QString &path) {
        // Only a read still awaited can turn silent; a font already shown keeps its rows.
        if (m_fileState != Reading || path != m_path)
            return;
        m_fileState = ShareSilent;
        emit fileStateChanged();
    });
}

// Defined here because the unique_ptr needs the complete type of the cache to delete it, and the
// header only declares that type.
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
    // The address ends in the same key that the image roles pass to requestImage(), so both ways
    // name the same glyph at the same size.
    const auto url = [&](const QString &sizeKey) {
        return QStringLiteral("image://%1/%2")
            .arg(OrvUiTables::characterImageProviderId(), m_cache->glyphKey(sizeKey, character));
    };
    switch (role) {
    case NormalImageUrlRole: return url(m_normalSizeKey);
    case LargeImageUrlRole: return url(m_largeSizeKey);
    // At least four hexadecimal digits, padded with zeros: character 65 gives 0x0041.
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
    // The two image roles have no name here, so QML reaches the images by their addresses and C++
    // code by the role number.
    return {{NormalImageUrlRole, "normalImageUrl"},
            {LargeImageUrlRole, "largeImageUrl"},
            {CharacterCodeRole, "characterCode"},
            {NormalImageSizeRole, "normalImageSize"},
            {LargeImageSizeRole, "largeImageSize"}};
}

// With file A shown, a call for A with another range keeps the bytes and rebuilds the rows at once
// through showFont(). A call for file B, or for A while its state is not Shown, drops the bytes
// and goes through the loader.
void OrvCharacterMapModel::setFont(const QString &path, const OrvFontMetrics::MetricsCorrection &correction,
                                   int faceIndex, int rangeIndex)
{
    // Another block or face of the file shown needs no new reading of it.
    if (path != m_path || m_fileState != Shown)
        m_data.reset();
    m_path = path;
    m_correction = correction;
    m_faceIndex = faceIndex;
    m_rangeIndex = rangeIndex;
    if (m_data) {
        showFont();
        return;
    }
    // Painting never waits for the file: its rows come with its bytes. A
    // read another page asked for may be waiting already, on a share told
    // not to answer before this font was shown.
    OrvFontFileLoader *loader = OrvFontFileLoader::instance();
    loader->read(path);
    beginResetModel();
    m_cache->setFont(path, nullptr, correction, faceIndex, rangeIndex);
    m_characters.clear();
    m_fileState = loader->isShareSilent(path) ? ShareSilent : Reading;
    endResetModel();
    emit fileStateChanged();
}

void OrvCharacterMapModel::showFont()
{
    beginResetModel();
    m_cache->setFont(m_path, m_data, m_correction, m_faceIndex, m_rangeIndex);
    m_characters = m_cache->characters();
    // Bytes may arrive and still not open as a font. The state is then Unreadable, and the next
    // setFont() for the same path reads the file again instead of reusing them.
    m_fileState = m_cache->isOpen() ? Shown : Unreadable;
    endResetModel();
    emit fileStateChanged();
}

void OrvCharacterMapModel::onFileRead(const QString &path, const OrvFontFileBuffer::Data &data)
{
    // ShareSilent is let through as well, since a share taken for silent may still answer later.
    if ((m_fileState != Reading && m_fileState != ShareSilent) || path != m_path)
        return;
    if (data) {
        m_data = data;
        showFont();
        return;
    }
    // No reset is needed: setFont() emptied the rows before it began to wait.
    m_fileState = OrvFontFileLoader::instance()->isShareSilent(path) ? ShareSilent : Unreadable;
    emit fileStateChanged();
}

void OrvCharacterMapModel::clear()
{
    beginResetModel();
    m_characters.clear();
    m_path.clear();
    m_data.reset();
    m_cache->setFont(QString(), nullptr, m_correction, 0, -1);
    // With this state and the empty path, an answer still on its way for the former file is
    // ignored.
    m_fileState = NoFile;
    endResetModel();
    emit fileStateChanged();
}

void OrvCharacterMapModel::setImageSize(int size, int *stored, QString *key)
{
    // The image addresses contain the size key, so views have to ask for every row again.
    beginResetModel();
    *stored = size;
    // The old size has to go before its key is overwritten, as the key is what names it in the
    // cache.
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

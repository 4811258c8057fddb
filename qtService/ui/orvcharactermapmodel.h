#pragma once

#include "orvfontmetrics.h"

#include <QAbstractItemModel>
#include <QVector>

#include <memory>

class OrvGlyphImageCache;

// One row per character of one Unicode block of a face: its code, the sizes
// of its images and the images, rendered by the glyph cache on request.
class OrvCharacterMapModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role {
        NormalImageUrlRole = 256,
        LargeImageUrlRole,
        CharacterCodeRole,
        NormalImageSizeRole,
        LargeImageSizeRole,
        NormalImageRole,
        LargeImageRole
    };

    explicit OrvCharacterMapModel(QObject *parent = nullptr);
    ~OrvCharacterMapModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setFont(const QString &path, const OrvFontMetrics::MetricsCorrection &correction, int faceIndex,
                 int rangeIndex);
    void clear();
    void setNormalImageSize(int size);
    void setLargeImageSize(int size);
    QSize normalImageSize() const;

    QVector<ushort> characters() const { return m_characters; }
    OrvGlyphImageCache *cache() const { return m_cache.get(); }
    QString normalSizeKey() const { return m_normalSizeKey; }
    QString largeSizeKey() const { return m_largeSizeKey; }

private:
    QSize imageSize(int size) const;
    void setImageSize(int size, int *stored, QString *key);

    std::unique_ptr<OrvGlyphImageCache> m_cache;
    QString m_normalSizeKey;
    QString m_largeSizeKey;
    QVector<ushort> m_characters;
    int m_normalImageSize = -1;
    int m_largeImageSize = -1;
    QString m_path;
    OrvFontMetrics::MetricsCorrection m_correction;
    int m_faceIndex = 0;
    int m_rangeIndex = -1;
};

#pragma once

#include "orvfontfilebuffer.h"
#include "orvfontmetrics.h"

#include <QAbstractItemModel>
#include <QVector>

#include <memory>

class OrvGlyphImageCache;

// One row per character of one Unicode block of a face: its code, the sizes
// of its images and the images, rendered by the glyph cache on request. The
// file is read by the window's loader: until its bytes come the model has no
// rows and says that it reads (a font on a slow share), and the view shows
// that in their place.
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

    enum FileState {
        NoFile,     // no font set
        Reading,    // the file's bytes are on their way
        Shown,      // the rows are the font's
        Unreadable, // the file could not be read or opened
        ShareSilent // the share holding the file does not answer (yet)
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
    FileState fileState() const { return m_fileState; }

    QVector<ushort> characters() const { return m_characters; }
    OrvGlyphImageCache *cache() const { return m_cache.get(); }
    QString normalSizeKey() const { return m_normalSizeKey; }
    QString largeSizeKey() const { return m_largeSizeKey; }

signals:
    void fileStateChanged();

private:
    void showFont();
    void onFileRead(const QString &path, const OrvFontFileBuffer::Data &data);
    QSize imageSize(int size) const;
    void setImageSize(int size, int *stored, QString *key);

    std::unique_ptr<OrvGlyphImageCache> m_cache;
    QString m_normalSizeKey;
    QString m_largeSizeKey;
    QVector<ushort> m_characters;
    int m_normalImageSize = -1;
    int m_largeImageSize = -1;
    QString m_path;
    OrvFontFileBuffer::Data m_data; // the bytes of the file shown
    OrvFontMetrics::MetricsCorrection m_correction;
    int m_faceIndex = 0;
    int m_rangeIndex = -1;
    FileState m_fileState = NoFile;
};

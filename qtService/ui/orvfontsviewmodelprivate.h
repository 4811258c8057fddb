#pragma once

#include "findmathingfontscommand.h"
#include "fontgroup.h"
#include "renderfontpreviewcommand.h"
#include "searchcriteria.h"

#include <QAbstractItemModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QMargins>
#include <QMultiHash>
#include <QPersistentModelIndex>
#include <QWeakPointer>

class FontFiltersState;
class QMimeData;

// The table behind the font list: the fonts of one group that match the
// filter criteria, one row per font, 28 property columns. Rows come whole
// from the group's find-matching command; previews are rendered on demand
// into a cost-limited cache. GUI thread only; owned by OrvFontsViewModel.
class OrvFontsViewModelPrivate : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        FileNameRole = 256,
        LatinMetricsCorrectionRole = 257,
        FullMetricsCorrectionRole = 258,
        FaceIndexRole = 259,
        PreviewTextRole = 260,
        SortRole = 261,
        SupportedSubsetsRole = 262,
        ActivityTypeRole = 263,
        PreviewSizeRole = 264
    };

    static constexpr int ColumnCount = 28;
    static constexpr int PreviewColumn = 2;
    static constexpr int PreviewCacheLimit = 52428800;
    // How long a cell of a font on a share that does not answer shows so
    // before its file is asked for again: not at every draw of the cell.
    static constexpr int SilentRetryMs = 5000;
    static QString fontIdListFormat();
    static QString hiddenFontIdListFormat();

    explicit OrvFontsViewModelPrivate(QObject *parent = nullptr);
    ~OrvFontsViewModelPrivate() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

    StaticFontPtr fontAt(const QModelIndex &index) const;
    FontGroupPtr fontGroup() const { return m_group; }
    FontGroupPtr pendingGroup() const { return m_pendingGroup; }
    void setFontGroup(FontGroupPtr group);
    void setSystemFontsGroup(FontGroupPtr group);
    void setDuplicateFontsGroup(FontGroupPtr group);
    void buildCriteria(const FontFiltersState &state);
    void setPreviewText(const QString &text);
    void setPreviewSize(int size);
    int previewSize() const { return m_previewSize; }
    QString previewText() const { return m_previewText; }
    void cancelPreviews(const QModelIndexList &indexes);
    QString cellText(const QModelIndex &index) const;

    // For the tests and the benchmark: previews still to come (queued
    // render jobs and cells whose font file is read), and the total cost
    // held by the preview cache.
    int pendingRenderCount() const { return m_renderCommands.size() + m_waitingForFile.size(); }
    int previewCacheCost() const { return m_previewCache.totalCost(); }
    QImage activityIcons(int key) const { return m_activityIcons.value(key); }
    // The activity text of column 23 (and the copied text of column 1).
    static QString activityText(int activityType);

public slots:
    FindMathingFontsCommandPtr reloadFonts(FontGroupPtr group);
    void onFontsAdded(QList<int> fontIdList);
    void onFontsRemoved(QList<int> fontIdList);
    void onFontsChanged(QList<int> fontIdList);
    void onRenderCommandStatusChanged(QString commandId);

signals:
    void filteringStatusChanged(bool filtering);

private:
    struct RenderJob
    {
        RenderFontPreviewCommandPtr command;
        QModelIndex index;
    };

    QVariant displayValue(const StaticFontPtr &font, int column) const;
    QVariant sortValue(const StaticFontPtr &font, int column) const;
    QImage previewImage(const QModelIndex &index, const StaticFontPtr &font) const;
    QVariant previewCell(const QModelIndex &index, const StaticFontPtr &font) const;
    QString previewTextOf(const StaticFontPtr &font) const;
    int similarityMethod() const;
    int activityKey(const StaticFontPtr &font) const;
    void buildActivityIcons();
    void renderReferencePreview();
    // Whether the file lies on a share or leads into one, its folder's
    // answer kept.
    bool isOnShare(const QString &path) const;
    // Starts the drawing of a preview from the file's bytes; null draws
    // from the path: a local file, read by the job, or one that could not
    // be read, which fails at once and gives the message of a missing file.
    void startPreview(const QString &key, const QModelIndex &index, const StaticFontPtr &font,
                      const OrvFontFileBuffer::Data &data) const;
    void onFileRead(const QString &path, const OrvFontFileBuffer::Data &data);
    void onShareSilent(const QString &path);
    void announceCell(const QPersistentModelIndex &cell);
    void refreshShownGroup();
    void handleFindStateChanged(const QObject *origin, AbstractAsynchronousCommand::State state);
    void announcePreviewColumn();
    // Stops listening to a held command, cancels and releases it, and
    // (unless told not to) announces the end of its filtering.
    void dropCommand(FindMathingFontsCommandPtr &command, bool announce = true);
    static QString previewKey(const StaticFontPtr &font, const QString &text, int size);

    FontGroupPtr m_group;
    FontGroupPtr m_pendingGroup;
    FontGroupPtr m_systemFontsGroup;
    FontGroupPtr m_duplicatedFontsGroup;
    QList<QWeakPointer<vez::StaticFont>> m_fonts;
    QHash<int, QWeakPointer<vez::StaticFont>> m_fontsById;
    SearchCriteriaPtr m_criteria;
    FindMathingFontsCommandPtr m_refreshCommand;
    FindMathingFontsCommandPtr m_switchCommand;
    mutable QCache<QString, QImage> m_previewCache;
    QString m_previewText;
    int m_previewSize = 12;
    mutable QHash<QString, RenderJob> m_renderCommands;
    QMargins m_previewMargins{0, 2, 0, 2};
    QHash<int, QImage> m_activityIcons;
    QImage m_referenceImage;
    // Previews wait for their file's bytes, which the window's loader reads
    // in a child: the pool's threads and this one never read a font file,
    // so that none of them waits on a share (a command's end is waited for).
    // Cells waiting, by file; files read for the reference preview.
    mutable QMultiHash<QString, QPersistentModelIndex> m_waitingForFile;
    // Whether each folder of the fonts shown lies on a share, as first
    // looked up in the mount table: a folder a share was mounted on since
    // is still read safely, by the preview's job through the share's
    // reader.
    mutable QHash<QString, bool> m_folderOnShare;
    // When each file on a share that does not answer was last told so.
    QHash<QString, qint64> m_silentToldMs;
    QHash<QString, OrvFontFileBuffer::Data> m_referenceFiles;
};

#pragma once

#include <QModelIndexList>
#include <QTreeView>

class OrvFontsViewModel;
class OrvPreviewDelegate;
class QProgressIndicator;

// The font list: a flat tree view over OrvFontsViewModel with a header menu
// that shows and hides columns, the header state kept in the UI settings, a
// wait indicator while the model filters, and tracking of the rows on screen
// so that previews of rows that scrolled away stop rendering.
class OrvFontsView : public QTreeView
{
    Q_OBJECT

public:
    enum ResetStateMode {
        GroupMode = 0,
        RankedMode = 1
    };
    Q_ENUM(ResetStateMode)

    explicit OrvFontsView(QWidget *parent = nullptr);
    ~OrvFontsView() override;

    QString previewText() const;
    int previewSize() const;
    QList<QAction *> headerActions() const;
    QProgressIndicator *waitIndicator() const { return m_waitIndicator; }
    // The source-model preview cells counted as on screen.
    QModelIndexList visiblePreviewCells() const { return m_visiblePreviewCells; }

public slots:
    void setModel(OrvFontsViewModel *model);
    void setPreviewText(QString text);
    void setPreviewSize(int size);
    void showWaitIndicator();
    void hideWaitIndicator();
    void resetState(OrvFontsView::ResetStateMode mode);
    // Rows are brought into view vertically only: the columns stay where the
    // user scrolled them.
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

private slots:
    void toggleColumnVisibility(int column);
    void updateColumnVisibilityActionsState();
    void onSortIndicatorChanged(int columnIndex, Qt::SortOrder sortOrder);
    void onModelReset();
    void onSectionResized();
    void onSectionMoved();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;

private:
    void centreWaitIndicator();
    QModelIndexList currentPreviewCells() const;
    void updateVisibleRows();

    OrvPreviewDelegate *m_delegate;
    QHash<int, QAction *> m_columnActions;
    QList<int> m_columnWidths;
    QList<int> m_columnPositions;
    int m_sortColumn = 0;
    int m_sortOrder = 0;
    QProgressIndicator *m_waitIndicator;
    OrvFontsViewModel *m_model = nullptr;
    QModelIndexList m_visiblePreviewCells;
};

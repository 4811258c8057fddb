#pragma once

#include <QAbstractItemView>
#include <QPointer>

class GlyphPreviewWidget;
class OrvCharacterMapModel;

// The character grid: cells laid out row-major to fill the width, scrolled
// vertically by pixel; no selection and no keyboard navigation. A magnifier
// shows the glyph under the pointer larger, centred on its cell.
class CharacterMapWidget : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit CharacterMapWidget(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    // The point is in content coordinates (the scroll offsets added).
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

    QSize cellSize() const;
    int columnCount() const { return m_columnCount; }
    QModelIndex hoveredIndex() const { return m_hoveredIndex; }
    GlyphPreviewWidget *magnifier() const { return m_magnifier; }
    // What the viewport shows in place of the cells: that the file is being
    // read or could not be; empty when the cells show.
    QString placeholderText() const;

public slots:
    void updateGeometries() override;
    void reset() override;

protected:
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int layoutColumns() const;
    // Shows the large image of the cell under a viewport point in the
    // magnifier, or hides it; only when that cell changed, unless forced.
    void hover(const QPoint &position, bool force);

    // The pointer's last viewport position while it is over the viewport.
    QPoint m_pointerPosition;
    bool m_pointerInside = false;

    int m_columnCount = 1;
    QPersistentModelIndex m_hoveredIndex;
    QPointer<OrvCharacterMapModel> m_model;
    QSize m_captionSize;
    GlyphPreviewWidget *m_magnifier;
};

#pragma once

#include <QGraphicsView>

// Shows the picture with a zoom and a rotation in one transformation, keeps
// the picture filling the view where it can (centerOnClamped), drags it in
// pan mode and draws an optional grid fixed to the viewport. Presses and
// wheel turns never reach the scene: the wheel asks for a zoom step instead.
class GlyphscapeGraphicsView : public QGraphicsView
{
    Q_OBJECT
    Q_PROPERTY(QSize gridCellSize READ gridCellSize WRITE setGridCellSize)
    Q_PROPERTY(bool gridEnabled READ isGridEnabled WRITE setGridEnabled)
    Q_PROPERTY(double zoom READ zoom WRITE setZoomPercent)
    Q_PROPERTY(double rotation READ rotation WRITE setRotation)

public:
    explicit GlyphscapeGraphicsView(QWidget *parent = nullptr);

    // Zoom in percent; viewPos (0, 0) stands for the middle of the view.
    void setZoom(double percent, const QPoint &viewPos);
    void zoomBy(double factor, const QPoint &viewPos);
    double zoom() const { return m_zoom * 100.0; }
    void setRotation(double degrees);
    double rotation() const { return m_rotation; }

    void setGridEnabled(bool enabled);
    bool isGridEnabled() const { return m_gridEnabled; }
    void setGridCellSize(const QSize &size);
    QSize gridCellSize() const { return m_gridCellSize; }
    void setPanMode(bool on);
    bool isPanMode() const { return m_panMode; }

    void centerOnClamped(const QPointF &point);
    QPointF storedCenter() const { return m_center; }
    // The x positions of the grid's vertical lines (and y of the horizontal
    // ones) for the current viewport.
    QVector<int> gridColumns() const;
    QVector<int> gridRows() const;

signals:
    void resized(QSize size);
    void zoomRequested(bool zoomIn, QPoint viewPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void drawForeground(QPainter *painter, const QRectF &rect) override;

private:
    void setZoomPercent(double percent) { setZoom(percent, QPoint()); }
    QRectF visibleSceneRect() const;

    double m_zoom = 1.0;
    double m_rotation = 0.0;
    QSize m_gridCellSize{20, 20};
    bool m_gridEnabled = false;
    bool m_panMode = false;
    QPointF m_center;
    QPoint m_pressPosition;
};

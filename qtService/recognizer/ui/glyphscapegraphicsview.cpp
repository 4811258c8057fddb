/*
 * Combines zoom, rotation and panning on top of Qt's view transformation. Zooming, dragging and
 * resizing all end in centerOnClamped(), which limits the centre and stores it in m_center; the
 * next zoom or drag step starts from there. The wheel changes nothing by itself but emits
 * zoomRequested(), so the receiver decides on the new level. The grid is painted over the scene in
 * viewport pixels.
 */
#include "glyphscapegraphicsview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

GlyphscapeGraphicsView::GlyphscapeGraphicsView(QWidget *parent)
    : QGraphicsView(parent)
{
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Moves are then delivered with no button held too, and the scene can report them.
    setMouseTracking(true);
}

void GlyphscapeGraphicsView::setZoom(double percent, const QPoint &viewPos)
{
    QPoint pos = viewPos;
    if (pos.isNull()) {
        const QRect r = rect();
        pos = QPoint((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    }
    // Turns the absolute level into a factor on the current one: at 200 percent (m_zoom 2.0) a
    // request for 50 gives 0.25. The percentage must be above zero, since the next call divides by
    // the result.
    zoomBy(percent / 100.0 / m_zoom, pos);
}

// Keeps the scene point under viewPos in place, as far as the clamping allows. With the centre at
// (100, 100), a pointer 50 px to its right is over x 150; after doubling it is over 125, so the
// centre moves by 25 to 125 and the pointer is over 150 again.
void GlyphscapeGraphicsView::zoomBy(double factor, const QPoint &viewPos)
{
    const QPointF before = mapToScene(viewPos);
    const QPointF centre = m_center;
    m_zoom *= factor;
    scale(factor, factor);
    const QPointF after = mapToScene(viewPos);
    centerOnClamped(centre + (before - after));
}

void GlyphscapeGraphicsView::setRotation(double degrees)
{
    // rotate() adds to the transformation, so only the difference is applied: going from 30 to 45
    // degrees turns by 15.
    rotate(degrees - m_rotation);
    m_rotation = degrees;
}

void GlyphscapeGraphicsView::setGridEnabled(bool enabled)
{
    m_gridEnabled = enabled;
    update();
    viewport()->update();
}

void GlyphscapeGraphicsView::setGridCellSize(const QSize &size)
{
    m_gridCellSize = size;
    if (m_gridEnabled) {
        update();
        viewport()->update();
    }
}

void GlyphscapeGraphicsView::setPanMode(bool on)
{
    m_panMode = on;
    if (on)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

QRectF GlyphscapeGraphicsView::visibleSceneRect() const
{
    // For a rotated view this is the upright box around the turned rectangle, and so larger than
    // what is seen.
    return mapToScene(rect()).boundingRect();
}

void GlyphscapeGraphicsView::centerOnClamped(const QPointF &point)
{
    const QRectF visible = visibleSceneRect();
    const QRectF scene = sceneRect();
    // The centre may lie between half the visible size and the scene size less that half: with a
    // scene 1000 wide and 400 visible, from 200 to 800, so 900 becomes 800. When more than the
    // scene is visible, left exceeds right, which is why the tests below use min and max.
    const double left = visible.width() / 2;
    const double top = visible.height() / 2;
    const double right = scene.width() - visible.width() / 2;
    const double bottom = scene.height() - visible.height() / 2;
    const bool inX = point.x() >= std::min(left, right) && point.x() <= std::max(left, right);
    const bool inY = point.y() >= std::min(top, bottom) && point.y() <= std::max(top, bottom);

    QPointF centre = point;
    if (inX && inY && left != right && top != bottom) {
        centre = point;
    } else if (visible.contains(QRectF(0, 0, scene.width(), scene.height()))) {
        centre = QRectF(0, 0, scene.width(), scene.height()).center();
    } else {
        if (point.x() > right)
            centre.setX(right);
        else if (point.x() < left)
            centre.setX(left);
        if (point.y() > bottom)
            centre.setY(bottom);
        else if (point.y() < top)
            centre.setY(top);
    }
    centerOn(centre);
    // Stored exactly, because the scroll bars hold whole pixels and reading the centre back would
    // add rounding at each step.
    m_center = centre;
}

void GlyphscapeGraphicsView::mousePressEvent(QMouseEvent *event)
{
    if (m_panMode)
        setCursor(Qt::ClosedHandCursor);
    // A null position means that no drag is under way.
    m_pressPosition = event->pos();
    event->accept();
}

void GlyphscapeGraphicsView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_panMode && !m_pressPosition.isNull()) {
        const QPointF from = mapToScene(m_pressPosition);
        const QPointF to = mapToScene(event->pos());
        // Moved along each time, so every event pans only by the distance since the last one. At
        // 200 percent, 10 px to the right shifts the centre 5 scene units to the left, and the
        // picture follows the pointer.
        m_pressPosition = event->pos();
        centerOnClamped(m_center + (from - to));
    }
    QGraphicsView::mouseMoveEvent(event);
}

void GlyphscapeGraphicsView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_panMode)
        setCursor(Qt::OpenHandCursor);
    m_pressPosition = QPoint();
    QGraphicsView::mouseReleaseEvent(event);
}

void GlyphscapeGraphicsView::wheelEvent(QWheelEvent *event)
{
    emit zoomRequested(event->angleDelta().y() > 0, event->position().toPoint());
    // Accepted without the base class, which would scroll the view.
    event->accept();
}

void GlyphscapeGraphicsView::resizeEvent(QResizeEvent *event)
{
    centerOnClamped(visibleSceneRect().center());
    QGraphicsView::resizeEvent(event);
    // The scroll area hands on its viewport's resizes too: report the view's own size.
    emit resized(size());
}

QVector<int> GlyphscapeGraphicsView::gridColumns() const
{
    QVector<int> columns;
    // A cell width of zero or less gives no lines instead of an endless loop. A viewport 100 wide
    // with cells of 20 gives 0, 20, 40, 60 and 80.
    for (int x = 0; m_gridCellSize.width() > 0 && x < viewport()->width(); x += m_gridCellSize.width())
        columns.append(x);
    return columns;
}

QVector<int> GlyphscapeGraphicsView::gridRows() const
{
    QVector<int> rows;
    for (int y = 0; m_gridCellSize.height() > 0 && y < viewport()->height(); y += m_gridCellSize.height())
        rows.append(y);
    return rows;
}

void GlyphscapeGraphicsView::drawForeground(QPainter *painter, const QRectF &rect)
{
    QGraphicsView::drawForeground(painter, rect);
    if (!m_gridEnabled)
        return;
    painter->save();
    // Viewport pixels, so the grid stays put while the picture moves.
    painter->resetTransform();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const int width = viewport()->width();
    const int height = viewport()->height();
    const QPen solid(Qt::white, 1);
    const QPen dotted(Qt::black, 1, Qt::DotLine);
    for (int x : gridColumns()) {
        // Black dots over a solid white line stay visible on dark and light pictures alike.
        for (const QPen &pen : {solid, dotted}) {
            painter->setPen(pen);
            painter->drawLine(x, 0, x, height);
        }
    }
    for (int y : gridRows()) {
        for (const QPen &pen : {solid, dotted}) {
            painter->setPen(pen);
            painter->drawLine(0, y, width, y);
        }
    }
    painter->restore();
}

#pragma once

#include <QGraphicsPathItem>
#include <QPolygonF>

class QGraphicsScene;

// One polyline drawn between letters that touch, so the service can cut them
// apart: a dashed black line over a solid white twin, plus a loose segment to
// the pointer while it is being drawn.
class LetterSplitter : public QGraphicsPathItem
{
public:
    LetterSplitter(QGraphicsScene *scene, const QPointF &start, QGraphicsItem *parent = nullptr);
    ~LetterSplitter() override;

    void addPoint(const QPointF &point);
    // (0, 0) means no loose end.
    void setLooseEnd(const QPointF &point);
    QPolygonF points() const { return m_points; }
    QPointF looseEnd() const { return m_looseEnd; }

private:
    void updatePath(bool withLooseEnd);

    QPolygonF m_points;
    QPointF m_looseEnd;
    QGraphicsPathItem *m_twin;
};

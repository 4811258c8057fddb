/*
 * Draws a growing polyline as two items that share one path, rebuilt after each change of its
 * points or loose end.
 */
#include "lettersplitter.h"

#include <QGraphicsScene>
#include <QPainterPath>
#include <QPen>

LetterSplitter::LetterSplitter(QGraphicsScene *scene, const QPointF &start, QGraphicsItem *parent)
    : QGraphicsPathItem(parent)
    , m_points({start})
    , m_twin(new QGraphicsPathItem)
{
    // Above the twin, which stays at the default 0, so the dashes are drawn over the white line.
    setZValue(1);
    setPen(QPen(Qt::DashLine));
    m_twin->setPen(QPen(Qt::white, 1));
    scene->addItem(m_twin);
    scene->addItem(this);
    updatePath(false);
}

LetterSplitter::~LetterSplitter()
{
    // The twin is a separate top-level item, not a child, so nothing else removes it along with
    // this one.
    delete m_twin;
}

void LetterSplitter::addPoint(const QPointF &point)
{
    m_points.append(point);
    updatePath(false);
}

void LetterSplitter::setLooseEnd(const QPointF &point)
{
    m_looseEnd = point;
    updatePath(!point.isNull());
}

void LetterSplitter::updatePath(bool withLooseEnd)
{
    QPainterPath path;
    if (!m_points.isEmpty()) {
        path.moveTo(m_points.first());
        for (int i = 1; i < m_points.size(); ++i)
            path.lineTo(m_points.at(i));
        if (withLooseEnd)
            path.lineTo(m_looseEnd);
    }
    setPath(path);
    m_twin->setPath(path);
}

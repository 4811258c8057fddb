/*
 * Shows one picture and owns the splitter lines drawn over it, turning mouse events into signals
 * for whoever drives the window.
 */
#include "glyphscapegraphicsscene.h"

#include "lettersplitter.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>

GlyphscapeGraphicsScene::GlyphscapeGraphicsScene(QObject *parent)
    : QGraphicsScene(parent)
    , m_pixmapItem(new QGraphicsPixmapItem)
{
    // Splitters lie above at 1. Their white twins share 0 and show because they are added later.
    m_pixmapItem->setZValue(0);
    addItem(m_pixmapItem);
}

GlyphscapeGraphicsScene::~GlyphscapeGraphicsScene()
{
    // Has to happen before the base destructor deletes the remaining items: a twin deleted there
    // first would be deleted again by its splitter.
    clearSplitters();
}

void GlyphscapeGraphicsScene::setImage(const QImage &image)
{
    m_pixmapItem->setPixmap(QPixmap::fromImage(image));
    // Splitters already drawn stay.
    setSceneRect(0, 0, image.width(), image.height());
}

LetterSplitter *GlyphscapeGraphicsScene::addSplitter(const QPointF &start)
{
    auto *splitter = new LetterSplitter(this, start);
    m_splitters.append(splitter);
    return splitter;
}

void GlyphscapeGraphicsScene::clearSplitters()
{
    qDeleteAll(m_splitters);
    m_splitters.clear();
}

void GlyphscapeGraphicsScene::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
    emit mouseReleased(event->scenePos(), event->buttons(), event->button(), event->modifiers());
}

void GlyphscapeGraphicsScene::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    event->accept();
    emit mouseMoved(event->scenePos(), event->lastScenePos(), event->buttons(), event->button(), event->modifiers());
}

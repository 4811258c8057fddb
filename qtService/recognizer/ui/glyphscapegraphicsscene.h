#pragma once

#include <QGraphicsScene>
#include <QList>

class LetterSplitter;
class QGraphicsPixmapItem;

// The picture of the identification window and its splitter lines. Scene
// coordinates are picture pixels. Mouse releases and moves are reported as
// signals and go to no item.
class GlyphscapeGraphicsScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit GlyphscapeGraphicsScene(QObject *parent = nullptr);
    ~GlyphscapeGraphicsScene() override;

    void setImage(const QImage &image);
    LetterSplitter *addSplitter(const QPointF &start);
    void clearSplitters();
    QList<LetterSplitter *> splitters() const { return m_splitters; }

signals:
    void mouseReleased(QPointF scenePos, Qt::MouseButtons pressedButtons, Qt::MouseButton eventTriggerButton,
                       Qt::KeyboardModifiers keyboardModifiers);
    void mouseMoved(QPointF scenePos, QPointF lastScenePos, Qt::MouseButtons pressedButtons,
                    Qt::MouseButton eventTriggerButton, Qt::KeyboardModifiers keyboardModifiers);

protected:
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

private:
    QGraphicsPixmapItem *m_pixmapItem;
    QList<LetterSplitter *> m_splitters;
};

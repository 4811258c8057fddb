/*
 * Shows an image at its logical size in a bordered white box, resizing itself to fit each new
 * image.
 */
#include "glyphpreviewwidget.h"

#include <QPainter>

#include <cmath>

GlyphPreviewWidget::GlyphPreviewWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize GlyphPreviewWidget::logicalSize(const QImage &image)
{
    // A 200 pixel wide image with ratio 2 takes up 100 logical pixels.
    const qreal ratio = image.devicePixelRatioF();
    return QSize(int(std::lround(image.width() / ratio)), int(std::lround(image.height() / ratio)));
}

void GlyphPreviewWidget::setImage(const QImage &image)
{
    m_image = image;
    resize(logicalSize(image));
    // Needed for an image of the same size, where resize() causes no repaint.
    update();
}

void GlyphPreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(QColor(QStringLiteral("lightgray")), 1));
    painter.setBrush(Qt::white);
    // A one-pixel pen draws the right and bottom edges at x + width and y + height, so the full
    // size would push them outside the widget.
    painter.drawRect(QRect(0, 0, width() - 1, height() - 1));
    if (!m_image.isNull())
        painter.drawImage(rect(), m_image);
}

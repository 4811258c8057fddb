/*
 * Draws an index's preview image over the usual item painting, at the left and centred vertically;
 * the model supplies both the image and the size hint.
 */
#include "orvpreviewdelegate.h"

#include <QAbstractItemView>
#include <QImage>
#include <QPainter>

OrvPreviewDelegate::OrvPreviewDelegate(QAbstractItemView *view, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_view(view)
{
}

void OrvPreviewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QImage image = index.data(Qt::DisplayRole).value<QImage>();
    if (image.isNull())
        return;
    const QRect cell = option.rect;
    painter->save();
    painter->setClipRect(cell, Qt::ReplaceClip);
    // The image's height is turned into device-independent pixels: 40 at a ratio of 2 is 20, so in
    // a cell 30 high it starts 5 below the top.
    const int top = cell.top() + int((cell.height() - image.height() / image.devicePixelRatio()) / 2);
    painter->drawImage(QPoint(cell.left() + 5, top), image);
    painter->restore();
}

QSize OrvPreviewDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return index.data(Qt::SizeHintRole).toSize();
}

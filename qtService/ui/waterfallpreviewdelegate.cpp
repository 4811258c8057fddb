#include "waterfallpreviewdelegate.h"

#include <QImage>
#include <QPainter>

void WaterfallPreviewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    if (image.isNull())
        return;
    const QRect &cell = option.rect;
    const double height = image.height() / image.devicePixelRatioF();
    painter->drawImage(QPointF(cell.left() + Margin, cell.top() + (cell.height() - height) * 0.5), image);
}

#include "waterfallpreviewdelegate.h"

#include <QImage>
#include <QPainter>

void WaterfallPreviewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    if (image.isNull()) {
        // In place of the text while the font file is read, or why it is not.
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty())
            painter->drawText(option.rect.adjusted(Margin, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    const QRect &cell = option.rect;
    const double height = image.height() / image.devicePixelRatioF();
    painter->drawImage(QPointF(cell.left() + Margin, cell.top() + (cell.height() - height) * 0.5), image);
}

/*
 * Paints and measures a character cell from the model's roles. Both methods take the height of the
 * option's font as the caption band, so the space reserved and the space painted agree.
 */
#include "charactermapitemdelegate.h"

#include "orvcharactermapmodel.h"

#include <QGuiApplication>
#include <QPainter>

void CharacterMapItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const QString code = index.data(OrvCharacterMapModel::CharacterCodeRole).toString();
    const QImage image = index.data(OrvCharacterMapModel::NormalImageRole).value<QImage>();
    const int lineHeight = QFontMetrics(option.font).height();
    const QRect &rect = option.rect;
    painter->fillRect(rect, option.backgroundBrush);
    painter->setPen(Qt::black);
    painter->drawText(QRect(rect.left(), rect.top(), rect.width(), lineHeight), Qt::AlignCenter, code);
    painter->setPen(QColor(QStringLiteral("lightgray")));
    painter->drawRect(rect);
    if (!image.isNull()) {
        // The image width is in device pixels and the cell in logical ones. An 80 pixel image at
        // ratio 2 takes 40, so in a 60 wide cell it starts (60 - 40) * 0.5 = 10 from the left.
        const qreal ratio = qApp->devicePixelRatio();
        const int x = rect.left() + int((rect.width() - image.width() / ratio) * 0.5);
        painter->drawImage(QPoint(x, rect.top() + lineHeight), image);
    }
}

QSize CharacterMapItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Stands in for the widest usual code when there is no valid row to ask.
    QString text = QStringLiteral("0x####");
    QSize imageSize(-1, -1);
    if (index.isValid() && index.model() && index.row() < index.model()->rowCount()) {
        text = index.data(OrvCharacterMapModel::CharacterCodeRole).toString();
        imageSize = index.data(OrvCharacterMapModel::NormalImageSizeRole).toSize();
    }
    const QFontMetrics metrics(option.font);
    return QSize(qMax(metrics.horizontalAdvance(text) + 8, imageSize.width()), imageSize.height() + metrics.height());
}

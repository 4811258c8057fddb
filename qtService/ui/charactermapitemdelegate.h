#pragma once

#include <QStyledItemDelegate>

// One cell of the character grid: the code in a band on top, the glyph
// below it, horizontally centred, inside a light-gray frame.
class CharacterMapItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

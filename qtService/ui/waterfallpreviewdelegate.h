#pragma once

#include <QStyledItemDelegate>

// One row of the waterfall page: the row's prerendered sample image, 5
// pixels from the left edge and centred vertically by its device-independent
// height. Nothing else is drawn (no background, selection or focus frame).
class WaterfallPreviewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Space left of the image (and kept right of it by the page's column).
    static constexpr int Margin = 5;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

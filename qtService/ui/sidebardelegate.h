#pragma once

#include <QStyledItemDelegate>

class QTreeView;

// Paints the side bar's rows: headings in small bold grey, groups as icon,
// name and a rounded badge with the font count; the current row on a blue
// gradient (grey-blue while the view has no focus).
class SideBarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SideBarDelegate(QTreeView *view, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The badge's rectangle for a count in a row (right edge at the row's
    // right − 5, 13 pixels high, centred).
    static QRectF badgeRect(const QFont &baseFont, int count, const QRect &row);
    static QFont badgeFont(const QFont &baseFont);

private:
    QTreeView *m_view;
};

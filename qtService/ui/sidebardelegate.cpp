/*
 * Paints side bar rows from the model's roles. A row without a parent is a heading and one with a
 * parent is a group. For a group, the badge is laid out from the right and the icon from the left,
 * and the name gets the space between, so the name has to come last. Selection and focus are read
 * from the view and only change the colours and the icon.
 */
#include "sidebardelegate.h"

#include "sidebarmodel.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTreeView>

SideBarDelegate::SideBarDelegate(QTreeView *view, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_view(view)
{
}

QFont SideBarDelegate::badgeFont(const QFont &baseFont)
{
    QFont font(baseFont);
    font.setPixelSize(11);
    font.setFamily(QStringLiteral("Arial"));
    font.setWeight(75);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QRectF SideBarDelegate::badgeRect(const QFont &baseFont, int count, const QRect &row)
{
    const QFontMetrics metrics(badgeFont(baseFont));
    // A number up to 13 pixels wide gives a badge of 21. In a row with right edge 199, top 0 and
    // height 20, the badge runs from 174 to 194 and starts at 3.
    const int width = qMax(metrics.horizontalAdvance(QString::number(count)), 13) + 8;
    const int right = row.right() - 5;
    const int top = row.top() + (row.height() - 13) / 2;
    return QRectF(right - width + 1, top, width, 13);
}

void SideBarDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    // Without a view no row counts as current.
    const bool current = m_view && index == m_view->currentIndex();
    const bool focus = m_view && m_view->hasFocus();
    QRect row = option.rect;

    if (current) {
        QStyledItemDelegate::paint(painter, option, index);
        // The highlight starts at 0 to cover the indentation too; row is reset afterwards so that
        // the contents stay indented.
        row.setLeft(0);
        painter->setPen(focus ? QColor(230, 233, 239) : QColor(241, 241, 241));
        painter->drawLine(row.left(), row.top(), row.right(), row.top());
        painter->setPen(focus ? QColor(93, 161, 218) : QColor(176, 188, 211));
        painter->drawLine(row.left(), row.top() + 1, row.right(), row.top() + 1);
        // The gradient begins below the two one-pixel lines drawn above.
        QLinearGradient gradient(0, row.top() + 2, 0, row.bottom());
        gradient.setColorAt(0, focus ? QColor(107, 174, 225) : QColor(187, 197, 218));
        gradient.setColorAt(1, focus ? QColor(66, 139, 209) : QColor(158, 172, 198));
        painter->fillRect(QRect(QPoint(row.left(), row.top() + 2), row.bottomRight()), gradient);
        row = option.rect;
    }

    if (index.parent().isValid()) {
        const QString name = index.data(SideBarModel::NameRole).toString();
        const QImage image = index.data(current ? SideBarModel::SelectedIconRole : SideBarModel::IconRole).value<QImage>();
        const int count = index.data(SideBarModel::FontCountRole).toInt();
        // Limit for the name when there is no badge; a badge moves it to 5 pixels before its own
        // left edge.
        int nameRight = row.right() - 5;

        if (count > 0) {
            const QRectF badge = badgeRect(option.font, count, row);
            painter->setRenderHint(QPainter::Antialiasing, true);
            const QColor fill = current ? QColor(Qt::white) : QColor(151, 165, 179);
            painter->setPen(fill);
            painter->setBrush(fill);
            painter->drawRoundedRect(badge, 6.5, 6.5);
            painter->setFont(badgeFont(option.font));
            painter->setPen(current ? (focus ? QColor(81, 157, 220) : QColor(170, 182, 207)) : QColor(Qt::white));
            painter->drawText(badge, Qt::AlignCenter, QString::number(count));
            nameRight = int(badge.left()) - 5;
        }

        int nameLeft = row.left() + 10;
        if (!image.isNull()) {
            const qreal ratio = qApp->devicePixelRatio();
            // Image sizes are in device pixels: an icon 32 pixels wide is drawn 16 wide at ratio
            // 2.
            const QSize size(int(image.width() / ratio), int(image.height() / ratio));
            const QRect target(QPoint(row.left() + 10, row.top() + (row.height() - size.height()) / 2), size);
            painter->drawImage(target, image);
            // QRect::right() is the last pixel inside, so this leaves 7 free pixels. An icon 16
            // wide in a row starting at 0 covers 10 to 25, and the name starts at 33.
            nameLeft = target.right() + 8;
        }

        QFont font(option.font);
        font.setPixelSize(11);
        painter->setFont(font);
        painter->setPen(current ? QColor(Qt::white) : QColor(65, 65, 65));
        const QRect nameRect(QPoint(nameLeft, row.top()), QPoint(nameRight, row.bottom()));
        const QString elided = QFontMetrics(font).elidedText(name, Qt::ElideRight, nameRect.width());
        painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    } else {
        QFont font(option.font);
        font.setPixelSize(11);
        font.setWeight(75);
        painter->setFont(font);
        painter->setPen(QColor(112, 126, 140));
        QRect text = row.adjusted(10, 0, 0, 0);
        // The first heading is centred. Later ones sit 4 pixels above the row's bottom, so spare
        // height becomes a gap after the group list above.
        if (index.row() == 0) {
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data(SideBarModel::NameRole).toString());
        } else {
            text.setBottom(text.bottom() - 4);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, index.data(SideBarModel::NameRole).toString());
        }
    }
    // Undoes the pen, brush, font and antialiasing changes, as the view uses the same painter for
    // other rows.
    painter->restore();
}

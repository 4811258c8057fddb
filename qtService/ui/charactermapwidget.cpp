/*
 * Lays out, paints and hit-tests a grid of equal cells. updateGeometries() derives the column
 * count and scroll range from the viewport and cell size; visualRect() turns a row into a viewport
 * rectangle, and indexAt() turns a content point back into a row. Painting and the magnifier both
 * build on these, so the column count must be current before either runs. hover() moves the
 * magnifier, driven by the mouse as well as by resets and resizes under a resting pointer.
 */
#include "charactermapwidget.h"

#include "glyphpreviewwidget.h"
#include "orvcharactermapmodel.h"
#include "orvfontfileloader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

CharacterMapWidget::CharacterMapWidget(QWidget *parent) : QAbstractItemView(parent)
{
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    setFont(QFont(QStringLiteral("Courier")));
    const QFontMetrics metrics(font());
    m_captionSize = QSize(metrics.horizontalAdvance(QStringLiteral("0x0000")), metrics.height());
    setVerticalScrollMode(ScrollPerItem);
    // A child of the viewport, so the positions hover() computes from visualRect() can be used
    // directly.
    m_magnifier = new GlyphPreviewWidget(viewport());
    m_magnifier->hide();
    // Without tracking, move events would come only while a mouse button is held.
    setMouseTracking(true);
}

void CharacterMapWidget::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    // Any other model leaves m_model null: there is then no placeholder, and the cell size comes
    // from the caption alone.
    m_model = qobject_cast<OrvCharacterMapModel *>(model);
    if (m_model)
        connect(m_model, &OrvCharacterMapModel::fileStateChanged, viewport(), QOverload<>::of(&QWidget::update));
}

QString CharacterMapWidget::placeholderText() const
{
    if (!m_model)
        return QString();
    switch (m_model->fileState()) {
    case OrvCharacterMapModel::Reading: return tr("Reading the font file...");
    case OrvCharacterMapModel::Unreadable: return tr("The font file cannot be read.");
    case OrvCharacterMapModel::ShareSilent:
        return OrvFontFileLoader::shareSilentText();
    default: return QString();
    }
}

// With a 40 by 40 image and a caption 42 wide and 15 high, a cell is max(40, 42 + 8) = 50 wide and
// 40 + 15 = 55 high.
QSize CharacterMapWidget::cellSize() const
{
    const QSize image = m_model ? m_model->normalImageSize() : QSize();
    return QSize(qMax(image.width(), m_captionSize.width() + 8), image.height() + m_captionSize.height());
}

int CharacterMapWidget::layoutColumns() const
{
    // A viewport narrower than one cell still shows one column.
    return qMax(1, m_columnCount);
}

QRect CharacterMapWidget::visualRect(const QModelIndex &index) const
{
    if (!index.isValid())
        return QRect();
    const QSize cell = cellSize();
    const int columns = layoutColumns();
    const int line = index.row() / columns;
    const int column = index.row() % columns;
    return QRect(column * cell.width(), line * cell.height(), cell.width(), cell.height())
        .translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex CharacterMapWidget::indexAt(const QPoint &point) const
{
    if (!model())
        return QModelIndex();
    const QSize cell = cellSize();
    // Negative points are refused first, since integer division rounds toward zero and would place
    // x = -10 in column 0.
    if (cell.width() <= 0 || cell.height() <= 0 || point.x() < 0 || point.y() < 0)
        return QModelIndex();
    const int columns = viewport()->width() / cell.width();
    const int column = point.x() / cell.width();
    const int line = point.y() / cell.height();
    const int row = column + columns * line;
    // The strip right of the last column belongs to no cell. With 10 columns of width 50, x = 510
    // gives column 10, which would otherwise be taken for the first cell of the next line.
    if (column >= columns || row >= model()->rowCount(rootIndex()))
        return QModelIndex();
    return model()->index(row, 0, rootIndex());
}

void CharacterMapWidget::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid())
        return;
    // visualRect() has the offset taken off; adding it back gives the content position. The hint
    // is ignored: the cell's line goes to the top of the view, as far as the range allows.
    const int top = visualRect(index).top() + verticalOffset();
    verticalScrollBar()->setValue(qBound(verticalScrollBar()->minimum(), top, verticalScrollBar()->maximum()));
}

int CharacterMapWidget::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int CharacterMapWidget::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QModelIndex CharacterMapWidget::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return QModelIndex();
}

bool CharacterMapWidget::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void CharacterMapWidget::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion CharacterMapWidget::visualRegionForSelection(const QItemSelection &) const
{
    return QRegion();
}

void CharacterMapWidget::scrollContentsBy(int dx, int dy)
{
    // QWidget::scroll() also moves child widgets, so the magnifier travels with the cells.
    viewport()->scroll(dx, dy);
}

void CharacterMapWidget::updateGeometries()
{
    const QSize cell = cellSize();
    m_columnCount = cell.width() > 0 ? viewport()->width() / cell.width() : 0;
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    // m_columnCount is 0 when the viewport is narrower than a cell; the division below needs at
    // least 1.
    const int columns = layoutColumns();
    // Rounds up so that a partly filled last line counts: 23 rows in 10 columns give (23 + 9) / 10
    // = 3. With cells 55 high and a page of 100, the range ends at 165 - 100 = 65.
    const int lines = (rows + columns - 1) / columns;
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, qMax(0, cell.height() * lines - page));
    verticalScrollBar()->setSingleStep(qMax(1, cell.height() / 3));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, 0);
}

void CharacterMapWidget::resizeEvent(QResizeEvent *)
{
    updateGeometries();
    // Another width lays the cells out in other columns, and the scroll bar
    // that comes with a new font's rows narrows the view a moment after the
    // reset: the resting pointer is then over another cell.
    if (m_pointerInside)
        hover(m_pointerPosition, true);
}

void CharacterMapWidget::paintEvent(QPaintEvent *event)
{
    QStyleOptionViewItem options = viewOptions();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().brush(QPalette::Current, QPalette::Base));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::WindowText));
    if (!model())
        return;
    const QString placeholder = placeholderText();
    if (!placeholder.isEmpty()) {
        // The placeholder takes the place of the cells, on the background already filled above.
        painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, placeholder);
        return;
    }
    const int rows = model()->rowCount(rootIndex());
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        options.rect = visualRect(index);
        // The loop visits each row, but only cells touching the exposed region are painted, which
        // spares fetching the other images.
        if (event->region().intersects(options.rect))
            itemDelegate()->paint(&painter, options, index);
    }
}

void CharacterMapWidget::reset()
{
    QAbstractItemView::reset();
    // A new font, block or size puts other images under the pointer: the
    // magnifier must not keep showing the previous glyph until it moves.
    if (!m_pointerInside)
        return;
    // The columns and scroll range must fit the new rows before hover() looks for the cell under
    // the pointer.
    updateGeometries();
    // A model reset invalidates persistent indexes, so m_hoveredIndex may equal the invalid index
    // found over an empty spot; only a forced call then clears the old glyph.
    hover(m_pointerPosition, true);
}

void CharacterMapWidget::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractItemView::mouseMoveEvent(event);
    // Kept for reset() and resizeEvent(), which have no mouse event to take a position from.
    m_pointerPosition = event->pos();
    m_pointerInside = true;
    hover(event->pos(), false);
}

void CharacterMapWidget::hover(const QPoint &position, bool force)
{
    // indexAt() expects content coordinates, so the offsets are added to the viewport point.
    const QModelIndex index = indexAt(position + QPoint(horizontalOffset(), verticalOffset()));
    if (index == m_hoveredIndex && !force)
        return;
    const QImage image =
        index.isValid() ? index.data(OrvCharacterMapModel::LargeImageRole).value<QImage>() : QImage();
    const QSize size = GlyphPreviewWidget::logicalSize(image);
    m_magnifier->resize(size);
    const QRect cell = visualRect(index);
    int x = (cell.left() + cell.right()) / 2 - size.width() / 2;
    int y = (cell.top() + cell.bottom()) / 2 - size.height() / 2;
    if (x + size.width() > width())
        x = width() - size.width();
    if (y + size.height() > height())
        y = height() - size.height();
    // Clamped to the left and top last, so an image larger than the view keeps its top left corner
    // visible. For a cell from 0 to 49 and an image 100 wide, x is 24 - 50 = -26 and becomes 0.
    const QPoint magnifierPosition(qMax(0, x), qMax(0, y));
    if (m_magnifier->pos() != magnifierPosition)
        m_magnifier->move(magnifierPosition);
    m_magnifier->setImage(image);
    m_magnifier->setVisible(!image.isNull());
    viewport()->update();
    m_hoveredIndex = index;
}

bool CharacterMapWidget::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        m_magnifier->show();
        return true;
    case QEvent::Leave:
        m_magnifier->hide();
        // Forgotten so that coming back to the same cell counts as a change and loads its image
        // again.
        m_hoveredIndex = QModelIndex();
        // From here on resets and resizes leave the magnifier hidden.
        m_pointerInside = false;
        return true;
    default:
        return QAbstractItemView::viewportEvent(event);
    }
}

/*
 * Shows the font list with the columns, sorting and preview settings kept in OrvUiSettings.
 * setModel() restores the header before it connects the header's signals, so restoring is not
 * recorded as a change by the user; afterwards the slots keep the members up to date and the
 * destructor stores them. The set of visible columns is the exception and is stored at each
 * toggle. Scrolling and resizing compare the preview cells on screen with the previous set, and
 * the model is told to cancel those that have left.
 */
#include "orvfontsview.h"

#include "orvfontsviewmodel.h"
#include "orvpreviewdelegate.h"
#include "orvuisettings.h"
#include "orvuitables.h"
#include "qprogressindicator.h"

#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// These are logical column numbers; the place on screen can differ once the user has moved
// columns.
constexpr int ActivityColumn = 1;
constexpr int ActivityColumnWidth = 48;
constexpr int PreviewColumn = 2;
// Without a stored width the preview column shows a font's own preview text
// ("family style") at the preview size: about this many ems of it.
constexpr int DefaultPreviewEms = 16;

// A stored value that cannot be converted gives an empty list, and setModel() then restores
// nothing from it.
QList<int> storedList(OrvUiSettings::SettingId id)
{
    return OrvUiSettings::instance()->value(id).value<QList<int>>();
}

} // namespace

OrvFontsView::OrvFontsView(QWidget *parent)
    : QTreeView(parent)
    , m_delegate(new OrvPreviewDelegate(this, this))
{
    setItemDelegateForColumn(PreviewColumn, m_delegate);
    header()->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(header(), &QHeaderView::sectionCountChanged, this, &OrvFontsView::updateColumnVisibilityActionsState);
    OrvUiSettings *settings = OrvUiSettings::instance();
    m_delegate->setPreviewText(settings->value(OrvUiSettings::SidPreviewText).toString());
    m_delegate->setPreviewSize(settings->value(OrvUiSettings::SidPreviewSize).toInt());
    reset();
    m_waitIndicator = new QProgressIndicator(this);
    m_waitIndicator->resize(32, 32);
    m_waitIndicator->hide();
    centreWaitIndicator();
    // Lets the tree view measure one row and use its height for the others, which keeps long lists
    // quick. It holds only while the rows are equally high.
    setUniformRowHeights(true);
}

OrvFontsView::~OrvFontsView()
{
    OrvUiSettings *settings = OrvUiSettings::instance();
    settings->setValue(OrvUiSettings::SidPreviewText, m_delegate->previewText());
    settings->setValue(OrvUiSettings::SidPreviewSize, m_delegate->previewSize());
    settings->setValue(OrvUiSettings::SidSortColumnIndex, m_sortColumn);
    settings->setValue(OrvUiSettings::SidSortOrder, m_sortOrder);
    settings->setValue(OrvUiSettings::SidColumnWidths, QVariant::fromValue(m_columnWidths));
    settings->setValue(OrvUiSettings::SidColumnOrders, QVariant::fromValue(m_columnPositions));
}

QString OrvFontsView::previewText() const
{
    return m_delegate->previewText();
}

int OrvFontsView::previewSize() const
{
    return m_delegate->previewSize();
}

QList<QAction *> OrvFontsView::headerActions() const
{
    return header()->actions();
}

void OrvFontsView::setModel(OrvFontsViewModel *model)
{
    // This typed version hides the base class's setModel(), so a call through a QTreeView pointer
    // would skip the whole set-up below.
    QTreeView::setModel(model);
    m_model = model;
    if (!model)
        return;
    const QList<int> menuColumns = OrvUiTables::headerMenuColumns();
    for (int c = 0; c < model->columnCount(); ++c) {
        if (!menuColumns.contains(c))
            continue;
        auto *action = new QAction(model->headerData(c, Qt::Horizontal).toString(), header());
        action->setCheckable(true);
        header()->addAction(action);
        m_columnActions.insert(c, action);
        // Set before the connection below, so the first check mark does not toggle the column.
        action->setChecked(!isColumnHidden(c));
        connect(action, &QAction::toggled, this, [this, c] { toggleColumnVisibility(c); });
    }
    header()->setSectionResizeMode(ActivityColumn, QHeaderView::Fixed);
    header()->resizeSection(ActivityColumn, ActivityColumnWidth);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    const int columns = model->columnCount();
    // A stored width of 0, as a hidden column reports, is replaced by the default size, or the
    // column would have no width when shown again. With 60, 48, 0, 120 stored, section 2 gets the
    // default size and the final 120 is skipped.
    const QList<int> widths = storedList(OrvUiSettings::SidColumnWidths);
    // The last entry is never applied.
    for (int i = 0; i + 1 < widths.size() && i < columns; ++i)
        header()->resizeSection(i, widths.at(i) > 0 ? widths.at(i) : header()->defaultSectionSize());
    // The loop above reaches the preview column only with more than three stored widths. Otherwise
    // the width is computed: a preview size of 20 gives 20 * 16 = 320 pixels.
    if (widths.size() <= PreviewColumn + 1 && PreviewColumn < columns)
        header()->resizeSection(PreviewColumn, m_delegate->previewSize() * DefaultPreviewEms);

    // Moves in ascending order of target position: each move leaves the
    // positions already placed in front of it alone, so every stored
    // arrangement comes back exactly.
    const QList<int> positions = storedList(OrvUiSettings::SidColumnOrders);
    // Stored positions 2, 0, 1 give the sorted moves (0, 1), (1, 2), (2, 0). The order 0, 1, 2
    // becomes 1, 0, 2, then 1, 2, 0, and the last move changes nothing.
    QList<QPair<int, int>> moves; // target, logical
    for (int logical = 0; logical < positions.size() && logical < columns; ++logical) {
        if (positions.at(logical) >= 0 && positions.at(logical) < columns)
            moves.append({positions.at(logical), logical});
    }
    std::sort(moves.begin(), moves.end());
    // The current visual index is asked for at each step, since the moves before it have shifted
    // the other columns.
    for (const auto &move : qAsConst(moves))
        header()->moveSection(header()->visualIndex(move.second), move.first);

    const QList<int> visible =
        OrvUiSettings::instance()->value(OrvUiSettings::SidVisibleColumns).value<QList<int>>();
    for (int c = 0; c < columns; ++c) {
        setColumnHidden(c, !visible.contains(c));
        updateColumnVisibilityActionsState();
    }

    OrvUiSettings *settings = OrvUiSettings::instance();
    // The order is stored as a number: 1 means descending, and any other value is read as
    // ascending.
    m_sortOrder = settings->value(OrvUiSettings::SidSortOrder).toInt();
    m_sortColumn = settings->value(OrvUiSettings::SidSortColumnIndex).toInt();
    header()->setSortIndicator(m_sortColumn, m_sortOrder == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Taken over as read, so that a view whose columns nobody touches stores the same lists again
    // when it is destroyed.
    m_columnWidths = widths;
    m_columnPositions = positions;

    connect(header(), &QHeaderView::sortIndicatorChanged, this, &OrvFontsView::onSortIndicatorChanged);
    connect(header(), &QHeaderView::sectionResized, this, &OrvFontsView::onSectionResized);
    connect(header(), &QHeaderView::sectionMoved, this, &OrvFontsView::onSectionMoved);
    connect(model, &QAbstractItemModel::modelReset, this, &OrvFontsView::onModelReset);
    m_visiblePreviewCells = currentPreviewCells();
}

void OrvFontsView::setPreviewText(QString text)
{
    m_delegate->setPreviewText(text);
}

void OrvFontsView::setPreviewSize(int size)
{
    m_delegate->setPreviewSize(size);
    // Row heights follow the size hints.
    reset();
}

// Only the viewport stops painting. The indicator is a child of the view itself, so it stays
// animated over the frozen list until hideWaitIndicator() turns updates on again.
void OrvFontsView::showWaitIndicator()
{
    m_waitIndicator->startAnimation();
    m_waitIndicator->show();
    viewport()->setUpdatesEnabled(false);
}

void OrvFontsView::hideWaitIndicator()
{
    m_waitIndicator->hide();
    m_waitIndicator->stopAnimation();
    viewport()->setUpdatesEnabled(true);
}

void OrvFontsView::resetState(OrvFontsView::ResetStateMode mode)
{
    // Painting is held back so the steps in between do not show. Group mode hides the rank column
    // but leaves the sorting alone, and neither mode stores the visible columns.
    setUpdatesEnabled(false);
    if (mode == RankedMode) {
        setColumnHidden(0, false);
        updateColumnVisibilityActionsState();
        sortByColumn(0, Qt::AscendingOrder);
    } else if (mode == GroupMode) {
        setColumnHidden(0, true);
        updateColumnVisibilityActionsState();
    }
    scrollToTop();
    setUpdatesEnabled(true);
}

void OrvFontsView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // The view would bring the clicked cell's column in too, which moves a
    // wide preview's start, and the status icons with it, out of sight.
    QScrollBar *bar = horizontalScrollBar();
    const int offset = bar->value();
    QTreeView::scrollTo(index, hint);
    bar->setValue(offset);
}

void OrvFontsView::toggleColumnVisibility(int column)
{
    // Flips the present state instead of taking the action's value, so the check mark and the
    // column must agree beforehand; updateColumnVisibilityActionsState() sees to that.
    setColumnHidden(column, !isColumnHidden(column));
    if (column == PreviewColumn)
        reset();
    QList<int> shown;
    const int columns = m_model ? m_model->columnCount() : 0;
    for (int c = 0; c < columns; ++c) {
        if (!isColumnHidden(c))
            shown.append(c);
    }
    OrvUiSettings::instance()->setValue(OrvUiSettings::SidVisibleColumns, QVariant::fromValue(shown));
}

void OrvFontsView::updateColumnVisibilityActionsState()
{
    for (auto it = m_columnActions.cbegin(); it != m_columnActions.cend(); ++it) {
        // Without the blocker setChecked() would emit toggled, and toggleColumnVisibility() would
        // flip the very column whose state is being shown.
        const QSignalBlocker blocker(it.value());
        it.value()->setChecked(!isColumnHidden(it.key()));
    }
}

void OrvFontsView::onSortIndicatorChanged(int columnIndex, Qt::SortOrder sortOrder)
{
    m_sortColumn = columnIndex;
    m_sortOrder = sortOrder == Qt::DescendingOrder ? 1 : 0;
}

void OrvFontsView::onModelReset()
{
    reset();
    header()->resizeSection(ActivityColumn, ActivityColumnWidth);
}

void OrvFontsView::onSectionResized()
{
    m_columnWidths.clear();
    for (int c = 0; c < header()->count(); ++c)
        m_columnWidths.append(header()->sectionSize(c));
}

void OrvFontsView::onSectionMoved()
{
    // Entry c is the place on screen of logical column c, the form setModel() reads. Columns shown
    // in the order 1, 2, 0 give 2, 0, 1.
    m_columnPositions.clear();
    for (int c = 0; c < header()->count(); ++c)
        m_columnPositions.append(header()->visualIndex(c));
}

void OrvFontsView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    centreWaitIndicator();
    updateVisibleRows();
}

void OrvFontsView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    updateVisibleRows();
}

void OrvFontsView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    header()->resizeSection(ActivityColumn, ActivityColumnWidth);
}

void OrvFontsView::centreWaitIndicator()
{
    // In a view of 400 by 300 the 32 by 32 indicator goes to 184, 134.
    m_waitIndicator->move((width() - m_waitIndicator->width()) / 2, (height() - m_waitIndicator->height()) / 2);
}

QModelIndexList OrvFontsView::currentPreviewCells() const
{
    QModelIndexList cells;
    if (!m_model)
        return cells;
    const QRect area = viewport()->rect();
    const QModelIndex first = indexAt(area.topLeft());
    // No row at the top edge means that the list is empty, so no cell counts as shown.
    if (!first.isValid())
        return cells;
    // Below the last row (a short list, or the end of a long one) the rows
    // on screen run to the last one; counting none would cancel the
    // renders of rows that are still shown.
    const QModelIndex bottom = indexAt(area.bottomLeft());
    // With five rows and free space below them, the bottom index is invalid and the last row is 4.
    const int last = bottom.isValid() ? bottom.row() : m_model->rowCount() - 1;
    for (int row = first.row(); row <= last; ++row)
        cells.append(m_model->mapToSource(m_model->index(row, PreviewColumn)));
    return cells;
}

void OrvFontsView::updateVisibleRows()
{
    // If rows 3 to 10 were on screen and now 5 to 12 are, the cells of rows 3 and 4 are collected
    // and their previews cancelled.
    const QModelIndexList current = currentPreviewCells();
    QModelIndexList left;
    for (const QModelIndex &cell : qAsConst(m_visiblePreviewCells)) {
        if (!current.contains(cell))
            left.append(cell);
    }
    m_visiblePreviewCells = current;
    if (m_model && !left.isEmpty())
        m_model->cancelPreviews(left);
}

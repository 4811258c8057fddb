/*
 * Shows the library and user groups in a tree, reports which one is selected and turns fonts
 * dropped on a row into a signal. setGroupLists builds the model and has to run first: until then
 * the queries answer 0, null or an empty list. Selection changes go from the tree's selection
 * model through onGroupSelectionChanged to groupIdSelected. A drag passes through dragEnterEvent
 * and dragMoveEvent, which decide whether it is welcome, to dropEvent, which decodes the ids and
 * emits fontsDropped. Group id 0 means that no group is meant.
 */
#include "sidebarwidget.h"

#include "sidebardelegate.h"
#include "sidebarmodel.h"

#include <QItemSelectionModel>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHeaderView>
#include <QMimeData>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Qt's name for a native Windows clipboard format, whose registered name is the quoted value.
// hasFormat compares the whole string, so it must match what the drag source supplies.
const QString FontIdListFormat = QStringLiteral("application/x-qt-windows-mime;value=\"FontIdList\"");
const QString HiddenFontIdListFormat = QStringLiteral("application/x-qt-windows-mime;value=\"HiddenFontIdList\"");

} // namespace

SideBarWidget::SideBarWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SideBarWidget"));
    setFixedWidth(220);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setAcceptDrops(true);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameShape(QFrame::NoFrame);
    m_frame->setFrameShadow(QFrame::Plain);
    layout->addWidget(m_frame);
    auto *frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setSpacing(0);
    frameLayout->setContentsMargins(0, 0, 0, 0);

    m_treeView = new QTreeView(m_frame);
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setFrameShape(QFrame::NoFrame);
    m_treeView->setFocusPolicy(Qt::WheelFocus);
    m_treeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_treeView->setIndentation(10);
    m_treeView->setRootIsDecorated(false);
    m_treeView->setUniformRowHeights(false);
    m_treeView->setAnimated(true);
    m_treeView->setExpandsOnDoubleClick(false);
    m_treeView->header()->setVisible(false);
    // With drops off in the tree, Qt hands drag events to the nearest parent that takes them,
    // which is this widget. The handlers below depend on that.
    m_treeView->setAcceptDrops(false);
    frameLayout->addWidget(m_treeView);

    setStyleSheet(QStringLiteral(
        "#frame { background-color: rgb(237, 237, 237); }\n"
        "#frame:active { background-color: rgb(221, 225, 233); }\n"
        "#treeView { background-color: rgb(241, 241, 241); border: 0px solid black;"
        " border-right: 1px solid rgb(187, 187, 187); border-bottom: 1px solid rgb(187, 187, 187); }\n"
        "#treeView:active { background-color: rgb(230, 233, 239); }"));

    connect(OrvUiSettings::instance(), &OrvUiSettings::valueChanged, this, &SideBarWidget::onUiSettingsChanged);
}

void SideBarWidget::setGroupLists(SystemFontGroupListPtr systemGroups, QSharedPointer<UserFontGroupList> userGroups)
{
    m_model = new SideBarModel(std::move(systemGroups), std::move(userGroups), this);
    // Needs m_model, so it follows the assignment; the rows are in order before the tree first
    // sees them.
    sortGroups();
    m_treeView->setModel(m_model);
    m_treeView->header()->setStretchLastSection(true);
    m_treeView->expandAll();
    m_treeView->setItemDelegate(new SideBarDelegate(m_treeView, m_treeView));
    m_treeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection model comes into being with setModel, so this connection has to come after it.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SideBarWidget::onGroupSelectionChanged);
    connect(m_treeView, &QWidget::customContextMenuRequested, this, &SideBarWidget::viewContextMenuRequest);
}

int SideBarWidget::selectedGroupId() const
{
    // Also covers selectionModel(), which is null until setModel has run.
    if (!m_model)
        return 0;
    const QModelIndexList selected = m_treeView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? 0 : m_model->groupId(selected.first());
}

FontGroupPtr SideBarWidget::selectedGroup() const
{
    if (!m_model)
        return FontGroupPtr();
    const QModelIndexList selected = m_treeView->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? FontGroupPtr() : m_model->group(selected.first());
}

// An id without a row leaves the selection as it is. A real change goes on through
// onGroupSelectionChanged, so calling this also emits groupIdSelected.
void SideBarWidget::selectGroup(int groupId)
{
    if (!m_model)
        return;
    const QModelIndex index = m_model->indexOfGroup(groupId);
    if (index.isValid())
        // The side bar shows one group at a time: the row replaces the old selection.
        m_treeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

QList<int> SideBarWidget::groupIds() const
{
    return m_model ? m_model->groupIds() : QList<int>();
}

void SideBarWidget::clearSelection()
{
    // The current row too: the delegate highlights it, and no group is
    // chosen while a search result is shown.
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        selection->clear();
}

// An empty selection gives id 0 and stays silent, so listeners hear nothing when clearSelection
// runs.
void SideBarWidget::onGroupSelectionChanged()
{
    const int id = selectedGroupId();
    if (id != 0)
        emit groupIdSelected(id);
}

// The point arrives in the coordinates of the tree's viewport and is passed on unchanged, so a
// receiver that places a menu has to map it from there.
void SideBarWidget::viewContextMenuRequest(QPoint point)
{
    emit contextMenuRequested(m_model ? m_model->groupId(m_treeView->indexAt(point)) : 0, point);
}

void SideBarWidget::onUiSettingsChanged(OrvUiSettings::SettingId id)
{
    if (id == OrvUiSettings::SidGroupSortBy || id == OrvUiSettings::SidGroupSortOrder)
        sortGroups();
}

// The stored sort setting is used directly as the model's sort role, so it must be a role number,
// such as 259 for NameRole. Order 1 means descending; other values, including the 0 that toInt
// gives for a setting that is not a number, mean ascending.
void SideBarWidget::sortGroups()
{
    if (!m_model)
        return;
    OrvUiSettings *settings = OrvUiSettings::instance();
    const int role = settings->value(OrvUiSettings::SidGroupSortBy).toInt();
    const int order = settings->value(OrvUiSettings::SidGroupSortOrder).toInt();
    m_model->setSortRole(role);
    m_model->sort(0, order == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int SideBarWidget::groupIdAt(const QPoint &widgetPos) const
{
    if (!m_model)
        return 0;
    // Event positions are relative to this widget while indexAt expects viewport coordinates,
    // hence the mapping.
    const QModelIndex index = m_treeView->indexAt(m_treeView->viewport()->mapFrom(this, widgetPos));
    // Only rows under a heading are groups.
    if (!index.isValid() || !index.parent().isValid())
        return 0;
    return m_model->groupId(index);
}

// Looks only at the format. Accepting here is what makes Qt send the move events, where the row
// under the cursor is judged.
void SideBarWidget::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data->hasFormat(FontIdListFormat) || data->hasFormat(HiddenFontIdListFormat))
        event->acceptProposedAction();
}

void SideBarWidget::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *data = event->mimeData();
    const bool hidden = data->hasFormat(HiddenFontIdListFormat);
    const bool ordinary = data->hasFormat(FontIdListFormat);
    const int id = groupIdAt(event->pos());
    // The all-fonts row takes only the hidden list and the hidden-fonts row only the ordinary one.
    // An ordinary list over all-fonts gives accept = hidden = false and is refused. The active and
    // inactive rows and positive ids take both kinds.
    bool accept = false;
    if (id == SystemFontGroupList::AllFontsGroupId)
        accept = hidden;
    else if (id == SystemFontGroupList::HiddenFontsGroupId)
        accept = ordinary;
    else if (id == SystemFontGroupList::ActiveFontsGroupId || id == SystemFontGroupList::InactiveFontsGroupId || id > 0)
        accept = hidden || ordinary;
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

// The bytes 00 00 00 02, 00 00 00 05, 00 00 00 09 give count 2 and the list 5, 9. With count 3 and
// the same two ids the loop stops at the end of the data and returns those two. Empty data leaves
// the count at 0 and gives an empty list.
QList<int> SideBarWidget::readFontIds(const QByteArray &data)
{
    QDataStream stream(data);
    qint32 count = 0;
    stream >> count;
    QList<int> ids;
    while ((count < 0 || ids.size() < count) && !stream.atEnd()) {
        qint32 id = 0;
        stream >> id;
        // A last id cut short, say with two bytes left, passes the atEnd test but fails here, and
        // is left out.
        if (stream.status() != QDataStream::Ok)
            break;
        ids.append(id);
    }
    return ids;
}

void SideBarWidget::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    // The ordinary list wins when the data carries both formats. The target row is worked out
    // again from the drop position, not remembered from the last move.
    const QByteArray bytes = data->hasFormat(FontIdListFormat) ? data->data(FontIdListFormat)
                                                                : data->data(HiddenFontIdListFormat);
    emit fontsDropped(readFontIds(bytes), groupIdAt(event->pos()));
    event->acceptProposedAction();
}

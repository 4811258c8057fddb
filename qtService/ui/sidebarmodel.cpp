/*
 * Holds a two-level tree, with the headings "Library" and "Groups" on top and the font groups
 * below them. The constructor fills it from the two group lists; after that, the lists' signals
 * update single items. GroupIdRole links an item to its group, and the sign of the id selects the
 * list: negative for system groups, positive for user groups, 0 for no group.
 */
#include "sidebarmodel.h"

#include "orvuiresources.h"

#include <QGuiApplication>
#include <QImage>

namespace {

QString iconBaseName(int groupId)
{
    switch (groupId) {
    case SystemFontGroupList::AllFontsGroupId:
        return QStringLiteral(":/icons/all_fonts");
    case SystemFontGroupList::ActiveFontsGroupId:
        return QStringLiteral(":/icons/active_fonts");
    case SystemFontGroupList::InactiveFontsGroupId:
        return QStringLiteral(":/icons/inactive_fonts");
    case SystemFontGroupList::SystemFontsGroupId:
        return QStringLiteral(":/icons/system_fonts");
    case SystemFontGroupList::DuplicateFontsGroupId:
        return QStringLiteral(":/icons/duplicate_fonts");
    default:
        // Zero or an unlisted negative id gives an empty name, and makeGroupItem() then sets no
        // icon.
        return groupId > 0 ? QStringLiteral(":/icons/folder") : QString();
    }
}

// The icon at the screen's density: the "2x" file above ratio 1.
QImage loadIcon(const QString &base, const QString &suffix, bool highDensity)
{
    if (!highDensity)
        return QImage(base + suffix + QStringLiteral(".png"));
    const qreal ratio = qApp->devicePixelRatio();
    // At ratio 2, base ":/icons/folder" with suffix "-selected" loads
    // ":/icons/folder-selected2x.png". Any ratio above 1 uses that file, and the image is marked
    // with the real ratio.
    QImage image(base + suffix + (ratio > 1 ? QStringLiteral("2x.png") : QStringLiteral(".png")));
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

SideBarModel::SideBarModel(SystemFontGroupListPtr systemGroups, QSharedPointer<UserFontGroupList> userGroups,
                           QObject *parent)
    : QStandardItemModel(parent)
    , m_systemGroups(std::move(systemGroups))
    , m_userGroups(std::move(userGroups))
{
    orv::initUiResources();
    QStandardItem *library = makeHeading(tr("Library"), 20);
    appendRow(library);
    if (m_systemGroups) {
        for (int id : m_systemGroups->groupIds()) {
            // An id whose group cannot be fetched gets no row.
            if (const FontGroupPtr g = m_systemGroups->group(id))
                library->appendRow(makeGroupItem(id, g, true));
        }
        connect(m_systemGroups.data(), &FontGroupList::groupFontCountChanged, this,
                &SideBarModel::onGroupFontCountChanged);
    }
    // This heading is kept in a member because later additions and sort() work on it, while the
    // rows under "Library" keep their set and order.
    m_groupsItem = makeHeading(tr("Groups"), 30);
    appendRow(m_groupsItem);
    if (m_userGroups) {
        for (int id : m_userGroups->groupIds()) {
            if (const FontGroupPtr g = m_userGroups->group(id))
                m_groupsItem->appendRow(makeGroupItem(id, g, true));
        }
        FontGroupList *list = m_userGroups.data();
        connect(list, &FontGroupList::groupFontCountChanged, this, &SideBarModel::onGroupFontCountChanged);
        connect(list, &FontGroupList::groupAdded, this, &SideBarModel::onGroupAdded);
        connect(list, &FontGroupList::groupRemoved, this, &SideBarModel::onGroupRemoved);
        connect(list, &FontGroupList::groupRenamed, this, &SideBarModel::onGroupRenamed);
    }
}

QStandardItem *SideBarModel::makeHeading(const QString &name, int height)
{
    auto *item = new QStandardItem;
    item->setData(name, NameRole);
    // Without flags a heading can be neither selected nor enabled.
    item->setFlags(Qt::NoItemFlags);
    item->setSizeHint(QSize(2, height));
    return item;
}

QStandardItem *SideBarModel::makeGroupItem(int groupId, const FontGroupPtr &group, bool highDensity)
{
    auto *item = new QStandardItem;
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(groupId, GroupIdRole);
    // Count and name are copies, so they stay current only through the change handlers below.
    item->setData(group->fontCount(), FontCountRole);
    item->setData(group->name(), NameRole);
    item->setToolTip(group->name());
    item->setSizeHint(QSize(2, 20));
    const QString base = iconBaseName(groupId);
    if (!base.isEmpty()) {
        item->setData(loadIcon(base, QString(), highDensity), IconRole);
        item->setData(loadIcon(base, QStringLiteral("-selected"), highDensity), SelectedIconRole);
    }
    return item;
}

FontGroupPtr SideBarModel::group(const QModelIndex &index) const
{
    return group(groupId(index));
}

// The sign of the id picks the list. Id 0, a missing list or an unknown id needs handling by the
// caller, who may get a null pointer for the first two.
FontGroupPtr SideBarModel::group(int groupId) const
{
    if (groupId < 0)
        return m_systemGroups ? m_systemGroups->group(groupId) : FontGroupPtr();
    if (groupId > 0)
        return m_userGroups ? m_userGroups->group(groupId) : FontGroupPtr();
    return FontGroupPtr();
}

int SideBarModel::groupId(const QModelIndex &index) const
{
    const QStandardItem *item = itemFromIndex(index);
    // A heading has no GroupIdRole value, so it gives 0 just as an invalid index does.
    return item ? item->data(GroupIdRole).toInt() : 0;
}

// Searches the children of both headings and never returns a heading, so a found item has a
// parent.
QStandardItem *SideBarModel::itemOfGroup(int groupId) const
{
    for (int r = 0; r < rowCount(); ++r) {
        const QStandardItem *heading = item(r);
        for (int c = 0; c < heading->rowCount(); ++c) {
            QStandardItem *child = heading->child(c);
            if (child->data(GroupIdRole).toInt() == groupId)
                return child;
        }
    }
    return nullptr;
}

QModelIndex SideBarModel::indexOfGroup(int groupId) const
{
    const QStandardItem *found = itemOfGroup(groupId);
    return found ? found->index() : QModelIndex();
}

// The ids come from the lists and not from the rows, so they follow the lists' order even after
// sort().
QList<int> SideBarModel::groupIds() const
{
    QList<int> ids;
    if (m_systemGroups)
        ids += m_systemGroups->groupIds();
    if (m_userGroups)
        ids += m_userGroups->groupIds();
    return ids;
}

void SideBarModel::sort(int column, Qt::SortOrder order)
{
    // QStandardItem announces the layout change itself and sorts stably.
    if (m_groupsItem)
        m_groupsItem->sortChildren(column, order);
}

void SideBarModel::onGroupFontCountChanged(int groupId)
{
    // Serves both lists, as itemOfGroup() and group() cover system and user ids alike. If the item
    // or the group is gone, nothing changes.
    QStandardItem *found = itemOfGroup(groupId);
    const FontGroupPtr g = group(groupId);
    if (found && g)
        found->setData(g->fontCount(), FontCountRole);
}

void SideBarModel::onGroupRenamed(int groupId)
{
    QStandardItem *found = itemOfGroup(groupId);
    const FontGroupPtr g = m_userGroups ? m_userGroups->group(groupId) : FontGroupPtr();
    if (found && g) {
        // The tooltip holds its own copy of the name, so both are updated together.
        found->setData(g->name(), NameRole);
        found->setToolTip(g->name());
    }
}

void SideBarModel::onGroupAdded(int groupId)
{
    // A group that already has an item is not added twice.
    if (!m_groupsItem || !m_userGroups || itemOfGroup(groupId))
        return;
    const FontGroupPtr g = m_userGroups->group(groupId);
    if (!g)
        return; // gone again before the announcement arrived
    // The new row follows the position in the user list, limited to the rows present: position 5
    // with 3 rows becomes 3, and an id not found (-1) becomes 0.
    const int row = qBound(0, m_userGroups->groupIds().indexOf(groupId), m_groupsItem->rowCount());
    m_groupsItem->insertRow(row, makeGroupItem(groupId, g, false));
}

void SideBarModel::onGroupRemoved(int groupId)
{
    // removeRow() deletes the found item, so each pass searches afresh until no item with this id
    // is left.
    while (QStandardItem *found = itemOfGroup(groupId)) {
        QStandardItem *parentItem = found->parent();
        parentItem->removeRow(found->row());
    }
}

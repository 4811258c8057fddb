#include "orvusergroupsviewmodel.h"

OrvUserGroupsViewModel::OrvUserGroupsViewModel(OrvFontRepositoryPtr fontRepository, FontGroupListPtr groupList,
                                               QObject *parent)
    : OrvAbstractGroupsViewModel(std::move(fontRepository), std::move(groupList), parent)
{
    if (!m_groupList)
        return;
    FontGroupList *list = m_groupList.data();
    connect(list, &FontGroupList::groupAdded, this, &OrvUserGroupsViewModel::onGroupAdded);
    connect(list, &FontGroupList::groupRemoved, this, &OrvUserGroupsViewModel::onGroupRemoved);
    connect(list, &FontGroupList::groupFontCountChanged, this, &OrvUserGroupsViewModel::updateGroup);
    connect(list, &FontGroupList::groupRenamed, this, &OrvUserGroupsViewModel::updateGroup);
}

// The list's signals arrive queued: by now the list may hold further groups
// whose own signals are still on their way. Only the announced group is
// inserted, at its place among the rows already shown, so that the rows
// always match what was announced.
void OrvUserGroupsViewModel::onGroupAdded(int groupId)
{
    if (m_groupIds.contains(groupId))
        return;
    const QList<int> current = m_groupList->groupIds();
    const int position = current.indexOf(groupId);
    if (position < 0)
        return; // removed again before this arrived
    int row = 0;
    for (int i = 0; i < position; ++i) {
        if (m_groupIds.contains(current.at(i)))
            ++row;
    }
    beginInsertRows(QModelIndex(), row, row);
    m_groupIds.insert(row, groupId);
    endInsertRows();
}

void OrvUserGroupsViewModel::onGroupRemoved(int groupId)
{
    for (int row = m_groupIds.indexOf(groupId); row >= 0; row = m_groupIds.indexOf(groupId)) {
        beginRemoveRows(QModelIndex(), row, row);
        m_groupIds.removeAt(row);
        endRemoveRows();
    }
}

void OrvUserGroupsViewModel::updateGroup(int groupId)
{
    refreshGroup(groupId);
}

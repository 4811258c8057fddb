/*
 * Serves a font group list to Qt views as rows without children. The ids taken from the list at
 * construction give the number and order of the rows, while name and font count are read from the
 * list at each request. A change to the ids therefore needs the model's begin and end calls, but a
 * changed group only needs refreshGroup().
 */
#include "orvabstractgroupsviewmodel.h"

// The ids are read through m_groupList, as the parameter has been moved from; this relies on
// m_groupList being declared before m_groupIds. A null list gives no rows.
OrvAbstractGroupsViewModel::OrvAbstractGroupsViewModel(OrvFontRepositoryPtr fontRepository,
                                                       FontGroupListPtr groupList, QObject *parent)
    : QAbstractItemModel(parent)
    , m_groupList(std::move(groupList))
    , m_fontRepository(std::move(fontRepository))
    , m_groupIds(m_groupList ? m_groupList->groupIds() : QList<int>())
{
}

int OrvAbstractGroupsViewModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_groupIds.size();
}

int OrvAbstractGroupsViewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QModelIndex OrvAbstractGroupsViewModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() || row < 0 || row >= m_groupIds.size() || column != 0)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex OrvAbstractGroupsViewModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

QVariant OrvAbstractGroupsViewModel::data(const QModelIndex &index, int role) const
{
    // An index kept by a caller may lie beyond the ids by now.
    if (!index.isValid() || index.row() >= m_groupIds.size())
        return QVariant();
    const int groupId = m_groupIds.at(index.row());
    if (role == GroupIdRole)
        return groupId;
    if (role != Qt::DisplayRole)
        return QVariant();
    // The list may have lost the group already (its removal is on its way).
    const FontGroupPtr group = m_groupList->group(groupId);
    if (!group)
        return QVariant();
    return QStringLiteral("%1 (%2)").arg(group->name()).arg(group->fontCount());
}

void OrvAbstractGroupsViewModel::refreshGroup(int groupId)
{
    const int row = m_groupIds.indexOf(groupId);
    if (row < 0)
        return;
    // With a single column, one cell is both corners of the changed area.
    const QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell);
}

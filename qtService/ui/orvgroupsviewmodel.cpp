/*
 * Connects the group list's font count signal to refreshGroup() when constructed.
 */
#include "orvgroupsviewmodel.h"

OrvGroupsViewModel::OrvGroupsViewModel(OrvFontRepositoryPtr fontRepository, FontGroupListPtr groupList,
                                       QObject *parent)
    : OrvAbstractGroupsViewModel(std::move(fontRepository), std::move(groupList), parent)
{
    // The parameter was moved into the base class, so the member is used here; without a list
    // nothing is connected.
    if (m_groupList)
        connect(m_groupList.data(), &FontGroupList::groupFontCountChanged, this,
                &OrvGroupsViewModel::onGroupFontCountChanged);
}

void OrvGroupsViewModel::onGroupFontCountChanged(int groupId)
{
    refreshGroup(groupId);
}

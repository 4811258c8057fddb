#pragma once

#include "orvabstractgroupsviewmodel.h"

// The user groups: follows groups being added, removed, renamed and refilled.
class OrvUserGroupsViewModel : public OrvAbstractGroupsViewModel
{
    Q_OBJECT

public:
    OrvUserGroupsViewModel(OrvFontRepositoryPtr fontRepository, FontGroupListPtr groupList,
                           QObject *parent = nullptr);

    FontGroupListPtr groupList() const { return m_groupList; }

public slots:
    void onGroupAdded(int groupId);
    void onGroupRemoved(int groupId);
    void updateGroup(int groupId);
};

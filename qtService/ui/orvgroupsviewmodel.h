#pragma once

#include "orvabstractgroupsviewmodel.h"

// The built-in groups: the rows never change after construction; a group's
// font count change refreshes its row.
class OrvGroupsViewModel : public OrvAbstractGroupsViewModel
{
    Q_OBJECT

public:
    OrvGroupsViewModel(OrvFontRepositoryPtr fontRepository, FontGroupListPtr groupList, QObject *parent = nullptr);

public slots:
    void onGroupFontCountChanged(int groupId);
};

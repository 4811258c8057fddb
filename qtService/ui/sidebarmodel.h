#pragma once

#include "fontgroup.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QStandardItemModel>

// The side bar's rows: the built-in groups under a "Library" heading and the
// user's groups under a "Groups" heading, with names, counts and icons kept
// up to date from the two group lists.
class SideBarModel : public QStandardItemModel
{
    Q_OBJECT

public:
    enum Role {
        GroupIdRole = 257,
        FontCountRole = 258,
        NameRole = 259,
        IconRole = 260,
        SelectedIconRole = 261
    };

    SideBarModel(SystemFontGroupListPtr systemGroups, QSharedPointer<UserFontGroupList> userGroups,
                 QObject *parent = nullptr);

    FontGroupPtr group(const QModelIndex &index) const;
    FontGroupPtr group(int groupId) const;
    int groupId(const QModelIndex &index) const;
    QModelIndex indexOfGroup(int groupId) const;
    QList<int> groupIds() const;

    // Sorts only the user groups; the library keeps its fixed order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

public slots:
    void onGroupFontCountChanged(int groupId);
    void onGroupRenamed(int groupId);
    void onGroupAdded(int groupId);
    void onGroupRemoved(int groupId);

private:
    QStandardItem *makeHeading(const QString &name, int height);
    QStandardItem *makeGroupItem(int groupId, const FontGroupPtr &group, bool highDensity);
    QStandardItem *itemOfGroup(int groupId) const;

    SystemFontGroupListPtr m_systemGroups;
    QSharedPointer<UserFontGroupList> m_userGroups;
    QStandardItem *m_groupsItem = nullptr;
};

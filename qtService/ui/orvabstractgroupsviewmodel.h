#pragma once

#include "fontgrouplist.h"
#include "orvfontrepository.h"

#include <QAbstractItemModel>

// A font group list as a flat one-column model: one row per group id, in the
// list's order, showing "name (font count)"; role 256 gives the group id.
// The group is looked up in the list each time its data is asked for.
class OrvAbstractGroupsViewModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum { GroupIdRole = Qt::UserRole };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    OrvAbstractGroupsViewModel(OrvFontRepositoryPtr fontRepository, FontGroupListPtr groupList, QObject *parent);

    // Announces the row of the group as changed; nothing for an id not shown.
    void refreshGroup(int groupId);

    FontGroupListPtr m_groupList;
    OrvFontRepositoryPtr m_fontRepository;
    QList<int> m_groupIds;
};

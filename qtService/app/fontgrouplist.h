#pragma once

#include "fontgroup.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QReadWriteLock>

// Groups kept by id, in the order they were added. A group's count and name
// changes are passed on under its id (never for id 0).
//
// Groups may be added or removed in another thread than the one that reads
// the list (a group cloned on the thread pool), so the containers have a
// lock of their own; it is never held while a signal is emitted.
class FontGroupList : public QObject
{
    Q_OBJECT

public:
    FontGroupList();
    ~FontGroupList() override;

    // Inserts or replaces the group under the id and appends the id, also
    // when it is listed already.
    void addGroup(int id, FontGroupPtr group);
    // Takes the group and every occurrence of the id out; announced also for
    // an id that was not listed.
    void removeGroup(int id);
    FontGroupPtr group(int id) const;
    bool contains(int id) const;
    int groupCount() const;

    virtual QList<int> groupIds() const;

signals:
    void groupFontCountChanged(int groupId);
    void groupAdded(int groupId);
    void groupRemoved(int groupId);
    void groupCountChanged();
    void groupRenamed(int groupId);

public slots:
    void onFontCountChanged(int groupId);
    void onNameChanged(int groupId);

private:
    mutable QReadWriteLock m_lock;
    QList<int> m_groupIds;
    QHash<int, FontGroupPtr> m_groups;
};

using FontGroupListPtr = QSharedPointer<FontGroupList>;

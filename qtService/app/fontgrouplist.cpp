/*
 * Pairs a hash, for lookup by id, with a list that keeps the order, and changes both under one
 * write lock. What a group signals comes back through lambdas that carry its id, and leaves as a
 * signal of the list.
 */
#include "fontgrouplist.h"

#include <QReadLocker>
#include <QWriteLocker>

FontGroupList::FontGroupList()
{
    connect(this, &FontGroupList::groupAdded, this, &FontGroupList::groupCountChanged);
    connect(this, &FontGroupList::groupRemoved, this, &FontGroupList::groupCountChanged);
}

FontGroupList::~FontGroupList() = default;

void FontGroupList::addGroup(int id, FontGroupPtr group)
{
    {
        QWriteLocker locker(&m_lock);
        m_groups.insert(id, group);
        m_groupIds.append(id);
    }
    if (group) {
        // A group object answers under the id it was added with last. The
        // connections are made in the calling thread and delivered in the
        // list's thread; they end when either object goes.
        FontGroup *object = group.data();
        // Connections to lambdas are never recognised as duplicates: without this, a group added
        // twice would report each change twice.
        disconnect(object, nullptr, this, nullptr);
        connect(object, &FontGroup::fontCountChanged, this, [this, id] { onFontCountChanged(id); });
        connect(object, &FontGroup::nameChanged, this, [this, id] { onNameChanged(id); });
    }
    // The lock is released by now, so a directly connected receiver can call group() or groupIds()
    // without a deadlock.
    emit groupAdded(id);
}

void FontGroupList::removeGroup(int id)
{
    {
        QWriteLocker locker(&m_lock);
        m_groups.remove(id);
        m_groupIds.removeAll(id);
    }
    emit groupRemoved(id);
}

FontGroupPtr FontGroupList::group(int id) const
{
    QReadLocker locker(&m_lock);
    // Null for an unknown id.
    return m_groups.value(id);
}

bool FontGroupList::contains(int id) const
{
    QReadLocker locker(&m_lock);
    return m_groupIds.contains(id);
}

int FontGroupList::groupCount() const
{
    QReadLocker locker(&m_lock);
    // Counts distinct ids: with 5 added twice this gives 1, while groupIds() lists 5 twice.
    return m_groups.size();
}

QList<int> FontGroupList::groupIds() const
{
    QReadLocker locker(&m_lock);
    return m_groupIds;
}

void FontGroupList::onFontCountChanged(int groupId)
{
    if (groupId != 0)
        emit groupFontCountChanged(groupId);
}

void FontGroupList::onNameChanged(int groupId)
{
    if (groupId != 0)
        emit groupRenamed(groupId);
}

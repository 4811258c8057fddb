#include "userfontgrouplist.h"

#include "orvuserdatabase.h"
#include "userfontgroup.h"

#include <QThread>

namespace {

// A user group lives in the list's thread, but its last holder may be in any
// thread (a window, a search, the thread that removed the group): it is
// destroyed in its own thread, never while that thread delivers to it.
FontGroupPtr makeGroup(const FontCollectionInterfacePtr &source, const OrvUserDatabasePtr &userDatabase, int groupId)
{
    return FontGroupPtr(new UserFontGroup(source, userDatabase, groupId), &QObject::deleteLater);
}

} // namespace

UserFontGroupList::UserFontGroupList(FontCollectionInterfacePtr source, OrvUserDatabasePtr userDatabase)
    : m_source(std::move(source))
    , m_userDatabase(std::move(userDatabase))
{
    if (!m_userDatabase)
        return;
    const QList<OrvUserDatabase::GroupInfo> stored = m_userDatabase->groups({}, {}, {}, {});
    for (const OrvUserDatabase::GroupInfo &info : stored)
        addGroup(info.id, makeGroup(m_source, m_userDatabase, info.id));
    connect(m_userDatabase.data(), &OrvUserDatabase::groupAdded, this, &UserFontGroupList::onGroupAdded,
            Qt::DirectConnection);
    connect(m_userDatabase.data(), &OrvUserDatabase::groupRemoved, this, &UserFontGroupList::onGroupRemoved,
            Qt::DirectConnection);
}

void UserFontGroupList::onGroupAdded(int groupId)
{
    const OrvUserDatabase::GroupInfo info = m_userDatabase->group(groupId);
    const FontGroupPtr group = makeGroup(m_source, m_userDatabase, info.id);
    // A pool thread runs no event loop: left there, the group would never
    // hear of a later change. Events already queued for it move along.
    if (group->thread() != thread())
        group->moveToThread(thread());
    addGroup(info.id, group);
}

void UserFontGroupList::onGroupRemoved(int groupId)
{
    removeGroup(groupId);
}

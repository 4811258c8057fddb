#include "userfontgrouplist.h"

#include "orvuserdatabase.h"
#include "userfontgroup.h"

#include <QThread>

UserFontGroupList::UserFontGroupList(FontCollectionInterfacePtr source, OrvUserDatabase *userDatabase)
    : m_source(std::move(source))
    , m_userDatabase(userDatabase)
{
    if (!m_userDatabase)
        return;
    const QList<OrvUserDatabase::GroupInfo> stored = m_userDatabase->groups({}, {}, {}, {});
    for (const OrvUserDatabase::GroupInfo &info : stored)
        addGroup(info.id, FontGroupPtr(new UserFontGroup(m_source, m_userDatabase, info.id)));
    connect(m_userDatabase, &OrvUserDatabase::groupAdded, this, &UserFontGroupList::onGroupAdded,
            Qt::DirectConnection);
    connect(m_userDatabase, &OrvUserDatabase::groupRemoved, this, &UserFontGroupList::onGroupRemoved,
            Qt::DirectConnection);
}

void UserFontGroupList::onGroupAdded(int groupId)
{
    const OrvUserDatabase::GroupInfo info = m_userDatabase->group(groupId);
    const FontGroupPtr group(new UserFontGroup(m_source, m_userDatabase, info.id));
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

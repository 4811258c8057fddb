#pragma once

#include "fontgrouplist.h"

class OrvUserDatabase;

// The user's own groups, one per group stored in user.db, under their stored
// ids. Groups stored later join; removed ones leave.
//
// A group may be stored from any thread (a clone runs on the thread pool).
// The list reacts in that thread, so that the group is there as soon as the
// database call returns, and hands the new group to the list's own thread
// at once: there its queued signals from the source and the database are
// delivered.
class UserFontGroupList : public FontGroupList
{
    Q_OBJECT

public:
    UserFontGroupList(FontCollectionInterfacePtr source, QSharedPointer<OrvUserDatabase> userDatabase);

public slots:
    void onGroupAdded(int groupId);
    void onGroupRemoved(int groupId);

private:
    const FontCollectionInterfacePtr m_source;
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
};

using UserFontGroupListPtr = QSharedPointer<UserFontGroupList>;

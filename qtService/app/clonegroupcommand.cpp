/*
 * Copies a group by reading its members' hashes and adding them to a newly made group.
 */
#include "clonegroupcommand.h"

#include "orvuserdatabase.h"

CloneGroupCommand::CloneGroupCommand(OrvUserDatabasePtr userDatabase, int groupId, QString groupName)
    : StoreCommand()
    , m_userDatabase(std::move(userDatabase))
    , m_groupId(groupId)
    , m_groupName(std::move(groupName))
{
}

CloneGroupCommand::~CloneGroupCommand()
{
    waitForFinished();
}

void CloneGroupCommand::operator()()
{
    if (state() == Canceled)
        return;
    begin();
    // Starts as true, so a missing database, an empty name or an id of 0 or below ends as a
    // success.
    bool ok = true;
    if (m_userDatabase && m_groupId > 0 && !m_groupName.isEmpty()) {
        const QList<QString> hashes = m_userDatabase->fontHashes({m_groupId}, {}, {}, {});
        // An id of 0 or below means no group was made.
        const int newId = m_userDatabase->addGroup(m_groupName, 0);
        // A failed copy of the members leaves the new group empty, and is told.
        ok = newId > 0 && (hashes.isEmpty() || m_userDatabase->addFontsToGroup(hashes, newId));
    }
    finish(ok);
}

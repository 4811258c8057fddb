/*
 * Performs one add, rename, remove or clear of a user group and reports through finish() whether
 * it succeeded. A missing database counts as failure.
 */
#include "groupwritecommand.h"

#include "orvuserdatabase.h"

#include <QReadLocker>
#include <QWriteLocker>

GroupWriteCommand::GroupWriteCommand(QSharedPointer<OrvUserDatabase> userDatabase, Operation operation,
                                     int groupId, QString groupName)
    : m_userDatabase(std::move(userDatabase))
    , m_operation(operation)
    , m_groupName(std::move(groupName))
    , m_groupId(groupId)
{
}

GroupWriteCommand::~GroupWriteCommand()
{
    // The work uses the fields of this object, so it must have ended before they are destroyed.
    waitForFinished();
}

int GroupWriteCommand::groupId() const
{
    QReadLocker locker(&m_lock);
    return m_groupId;
}

void GroupWriteCommand::operator()()
{
    // A command canceled before its turn touches neither the database nor the state.
    if (state() == Canceled)
        return;
    begin();
    bool ok = false;
    if (m_userDatabase) {
        switch (m_operation) {
        case Add: {
            // An empty name is not sent to the database and gives id 0, hence failure. The lock is
            // taken only after the write, so groupId() does not wait for the database.
            const int id = m_groupName.isEmpty() ? 0 : m_userDatabase->addGroup(m_groupName, 0);
            QWriteLocker locker(&m_lock);
            m_groupId = id;
            ok = id > 0;
            break;
        }
        case Rename:
            ok = m_userDatabase->updateGroup(groupId(), m_groupName, -1);
            break;
        case Remove:
            ok = m_userDatabase->removeGroup(groupId());
            break;
        case Clear:
            ok = m_userDatabase->clearGroup(groupId());
            break;
        }
    }
    finish(ok);
}

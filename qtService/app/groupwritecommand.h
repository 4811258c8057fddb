#pragma once

#include "storecommand.h"

#include <QSharedPointer>
#include <QString>

class OrvUserDatabase;

// Creates, renames, removes or clears one user group in user.db on the pool,
// where the write may wait for the file without holding the caller. The
// group lists follow the database's own signals.
class GroupWriteCommand : public StoreCommand
{
    Q_OBJECT

public:
    enum Operation { Add, Rename, Remove, Clear };

    GroupWriteCommand(QSharedPointer<OrvUserDatabase> userDatabase, Operation operation, int groupId,
                      QString groupName);
    ~GroupWriteCommand() override;

    void operator()() override;

    // The group written: the new group's id once an Add has finished.
    int groupId() const;

private:
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
    const Operation m_operation;
    const QString m_groupName;
    int m_groupId;
};

using GroupWriteCommandPtr = QSharedPointer<GroupWriteCommand>;

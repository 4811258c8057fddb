#pragma once

#include "storecommand.h"

#include <QSharedPointer>
#include <QString>

class OrvUserDatabase;

// Copies a user group with its members under a new name as a top-level
// group. An empty name or a source id of 0 or below does nothing; it fails
// when user.db refuses the new group or its members.
class CloneGroupCommand : public StoreCommand
{
    Q_OBJECT

public:
    CloneGroupCommand(QSharedPointer<OrvUserDatabase> userDatabase, int groupId, QString groupName);
    ~CloneGroupCommand() override;

    void operator()() override;

private:
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
    const int m_groupId;
    const QString m_groupName;
};

using CloneGroupCommandPtr = QSharedPointer<CloneGroupCommand>;

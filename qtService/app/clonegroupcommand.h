#pragma once

#include "abstractasynchronouscommand.h"

#include <QSharedPointer>
#include <QString>

class OrvUserDatabase;

// Copies a user group with its members under a new name as a top-level
// group. Never fails: an empty name or a source id of 0 or below does nothing.
class CloneGroupCommand : public AbstractAsynchronousCommand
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

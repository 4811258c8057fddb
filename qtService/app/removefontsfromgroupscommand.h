/*
 * Declares a command that keeps the run of the add command and replaces its write step with a
 * removal.
 */
#pragma once

#include "addfontstogroupscommand.h"

// The reverse of AddFontsToGroupsCommand, with the same steps and result.
class RemoveFontsFromGroupsCommand : public AddFontsToGroupsCommand
{
    Q_OBJECT

public:
    RemoveFontsFromGroupsCommand(QSharedPointer<OrvFontRepository> fontRepository,
                                 QSharedPointer<OrvUserDatabase> userDatabase,
                                 QList<int> groupIdList, QList<int> fontIdList);
    ~RemoveFontsFromGroupsCommand() override;

protected:
    bool writeGroup(const QList<QString> &fontHashes, int groupId) override;
    bool traced() const override { return false; }

private:
    // The reference writeGroup() works through; it keeps the database alive as long as the command
    // exists.
    const QSharedPointer<OrvUserDatabase> m_database;
};

using RemoveFontsFromGroupsCommandPtr = QSharedPointer<RemoveFontsFromGroupsCommand>;

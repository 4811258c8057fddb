#pragma once

#include "storecommand.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class OrvFontRepository;
class OrvUserDatabase;

// Adds fonts to user groups, one transaction per group, stopping at the
// first group that cannot be written (the groups before keep their members).
class AddFontsToGroupsCommand : public StoreCommand
{
    Q_OBJECT

public:
    AddFontsToGroupsCommand(QSharedPointer<OrvFontRepository> fontRepository,
                            QSharedPointer<OrvUserDatabase> userDatabase,
                            QList<int> groupIdList, QList<int> fontIdList);
    ~AddFontsToGroupsCommand() override;

    void operator()() override;

    // Whether the change was stored; valid once the command has finished.
    bool succeeded() const;

protected:
    virtual bool writeGroup(const QList<QString> &fontHashes, int groupId);
    virtual bool traced() const { return true; }

private:
    const QSharedPointer<OrvFontRepository> m_fontRepository;
    const QSharedPointer<OrvUserDatabase> m_userDatabase;
    const QList<int> m_groupIdList;
    const QList<int> m_fontIdList;
    bool m_succeeded = false;
};

using AddFontsToGroupsCommandPtr = QSharedPointer<AddFontsToGroupsCommand>;

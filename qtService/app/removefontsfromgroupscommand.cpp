/*
 * Supplies the write step of the inherited command: writeGroup() takes the fonts, named by their
 * hashes, out of a group in the user database.
 */
#include "removefontsfromgroupscommand.h"

#include "orvuserdatabase.h"

// userDatabase is copied to the base, not moved, because m_database is initialised from it
// afterwards.
RemoveFontsFromGroupsCommand::RemoveFontsFromGroupsCommand(QSharedPointer<OrvFontRepository> fontRepository,
                                                           OrvUserDatabasePtr userDatabase, QList<int> groupIdList,
                                                           QList<int> fontIdList)
    : AddFontsToGroupsCommand(std::move(fontRepository), userDatabase, std::move(groupIdList), std::move(fontIdList))
    , m_database(userDatabase)
{
}

RemoveFontsFromGroupsCommand::~RemoveFontsFromGroupsCommand()
{
    // The body calls the overrides: it must end while this part exists.
    waitForFinished();
}

bool RemoveFontsFromGroupsCommand::writeGroup(const QList<QString> &fontHashes, int groupId)
{
    return m_database->removeFontsFromGroup(fontHashes, groupId);
}

/*
 * Turns font ids into font hashes through the repository, then writes those hashes to the groups
 * in list order through writeGroup(). The result is kept in m_succeeded under the lock and read by
 * succeeded(). Each path past begin() ends in finish(), with true or false.
 */
#include "addfontstogroupscommand.h"

#include "fontgroup.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"

#include <QDebug>

// The text is evaluated only when traced() holds. As this expands to a bare if, an else must not
// follow it.
#define ORV_TRACE(text) \
    if (traced()) \
        qDebug().noquote() << "D_3_AddFontsToGroupsCommand" << __FILE__ << __LINE__ << text

AddFontsToGroupsCommand::AddFontsToGroupsCommand(QSharedPointer<OrvFontRepository> fontRepository,
                                                 OrvUserDatabasePtr userDatabase, QList<int> groupIdList,
                                                 QList<int> fontIdList)
    : StoreCommand()
    , m_fontRepository(std::move(fontRepository))
    , m_userDatabase(std::move(userDatabase))
    , m_groupIdList(std::move(groupIdList))
    , m_fontIdList(std::move(fontIdList))
{
}

AddFontsToGroupsCommand::~AddFontsToGroupsCommand()
{
    // A run still in progress uses the members, so they must not be destroyed before it ends.
    waitForFinished();
}

bool AddFontsToGroupsCommand::succeeded() const
{
    QReadLocker locker(&m_lock);
    return m_succeeded;
}

bool AddFontsToGroupsCommand::writeGroup(const QList<QString> &fontHashes, int groupId)
{
    return m_userDatabase->addFontsToGroup(fontHashes, groupId);
}

void AddFontsToGroupsCommand::operator()()
{
    ORV_TRACE("before cancel check");
    if (state() == Canceled)
        return;
    ORV_TRACE("after cancel check");
    begin();

    // Without a repository the list is empty, and the command then ends as succeeded with nothing
    // written.
    const QList<StaticFontPtr> fonts =
        m_fontRepository ? m_fontRepository->findMatchingFonts(FontGroup::narrowedToIds(SearchCriteriaPtr(), m_fontIdList))
                         : QList<StaticFontPtr>();
    QList<QString> hashes;
    for (const StaticFontPtr &font : fonts) {
        if (font)
            hashes.append(font->fontHash());
    }
    ORV_TRACE(QStringLiteral("records %1 hashes %2").arg(fonts.size()).arg(hashes.size()));

    if (!hashes.isEmpty()) {
        for (int groupId : m_groupIdList) {
            // The database is tested first because writeGroup() dereferences it.
            if (!m_userDatabase || !writeGroup(hashes, groupId)) {
                ORV_TRACE(QStringLiteral("group %1 FAILED").arg(groupId));
                {
                    QWriteLocker locker(&m_lock);
                    m_succeeded = false;
                }
                finish(false);
                return;
            }
            ORV_TRACE(QStringLiteral("group %1 SUCCEDED").arg(groupId));
        }
    }
    {
        // Stored before finish(), so that whoever reacts to the end already reads the right
        // result.
        QWriteLocker locker(&m_lock);
        m_succeeded = true;
    }
    finish(true);
}

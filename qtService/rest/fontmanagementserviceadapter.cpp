/*
 * Translates the plain calls of the REST handlers into calls of the font management service.
 * Lists, groups and the repository are passed through as they are, and integers from a request are
 * cast to the service's enums. Where the service returns a command, the adapter starts it, blocks
 * until it ends and turns its state into a result. Such calls therefore hold their thread for as
 * long as the command runs.
 */
#include "fontmanagementserviceadapter.h"

#include "fontmanagementservice.h"
#include "orvpaths.h"
#include "userfontgrouplist.h"

namespace api {
namespace rest {

FontManagementServiceAdapter::FontManagementServiceAdapter(QSharedPointer<FontManagementService> service)
    : m_service(std::move(service))
{
}

QSharedPointer<OrvFontRepository> FontManagementServiceAdapter::fontRepository() const
{
    return m_service->fontRepository();
}

QSharedPointer<SystemFontGroupList> FontManagementServiceAdapter::systemFontGroupList() const
{
    return m_service->systemFontGroupList();
}

QSharedPointer<UserFontGroupList> FontManagementServiceAdapter::userFontGroupList() const
{
    return m_service->userFontGroupList();
}

QSharedPointer<FontGroup> FontManagementServiceAdapter::createRecentLimitedFontGroup(int groupId, int limit)
{
    // The cast does not check the number; handlers pass an id here after comparing it with the ids
    // of the recent groups.
    return m_service->createRecentLimitedFontGroup(SystemFontGroupList::GroupId(groupId), limit);
}

QSharedPointer<SimilarFontsGroup> FontManagementServiceAdapter::similarFontsGroup(int fontId, int resultLimit,
                                                                                  const QList<int> &candidateIds,
                                                                                  int method)
{
    // The method number comes from FontResourceHandler::sortMethodFromName(), which counts from 1
    // to 8; the enum has to keep the same numbering.
    return m_service->similarFontsGroup(fontId, resultLimit, candidateIds,
                                        SimilarFontsGroup::SimilarityMethod(method));
}

QList<FontServiceInterface::ActivityResult> FontManagementServiceAdapter::setFontActivityType(
    const QList<int> &fontIds, int activityType, bool *recorded)
{
    const FontActivityChangeCommandPtr command =
        m_service->setFontActivityType(fontIds, orvane::systemfm::ActivityType(activityType));
    // The flag is set before the command is looked at: when there is no command, the caller gets
    // an empty list and no failure to record.
    if (recorded)
        *recorded = true;
    if (!command)
        return {};
    command->startAndWait();
    // Just the state Failed counts as not recorded. The results are still returned in that case,
    // since the flag and the list are separate answers.
    if (recorded)
        *recorded = command->state() != AbstractAsynchronousCommand::Failed;
    QList<ActivityResult> results;
    const auto table = command->results();
    for (const auto &result : table)
        results.append({result.fontId, result.result, result.conflictingFontId});
    return results;
}

bool FontManagementServiceAdapter::removeFonts(const QList<int> &fontIds)
{
    const RemoveFontsCommandPtr command = m_service->removeFonts(fontIds);
    if (!command)
        return false;
    command->startAndWait();
    // Stricter than setFontActivityType(): a command that ended in a state other than Finished
    // counts as not done.
    return command->state() == AbstractAsynchronousCommand::Finished;
}

int FontManagementServiceAdapter::addGroup(const QString &name)
{
    return m_service->addGroup(name);
}

bool FontManagementServiceAdapter::removeGroup(int groupId)
{
    return m_service->removeGroup(groupId);
}

bool FontManagementServiceAdapter::renameGroup(int groupId, const QString &name)
{
    return m_service->renameGroup(groupId, name);
}

bool FontManagementServiceAdapter::clearGroup(int groupId)
{
    return m_service->clearGroup(groupId);
}

bool FontManagementServiceAdapter::addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds)
{
    const AddFontsToGroupsCommandPtr command = m_service->addFontsToGroups(groupIds, fontIds);
    if (!command)
        return false;
    command->startAndWait();
    // Success is known only after the wait; asking the command before it has run would tell
    // nothing about the change.
    return command->succeeded();
}

bool FontManagementServiceAdapter::removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds)
{
    const RemoveFontsFromGroupsCommandPtr command = m_service->removeFontsFromGroups(groupIds, fontIds);
    if (!command)
        return false;
    command->startAndWait();
    // As in addFontsToGroups(), no command at all is reported as a failure, not as an empty
    // success.
    return command->succeeded();
}

void FontManagementServiceAdapter::showFileInFileManager(const QString &path)
{
    orv::showFileInExplorer(path);
}

} // namespace rest
} // namespace api

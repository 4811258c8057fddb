/*
 * Offers the font management service through plain numbers, lists and results. Queries and edits
 * of a group itself are passed straight on, with ints cast to the service's enumerations. Where
 * the service returns a command, it is started here and the calling thread blocks until it ends,
 * so the caller gets an outcome and not a command. The service pointer is used without a test and
 * must not be null.
 */
#include "restfontservice.h"

#include "fontactivitychangecommand.h"
#include "fontmanagementservice.h"
#include "orvpaths.h"

namespace {

// Runs a command to its end; whether it finished (not failed or cancelled).
template<typename Command>
bool runToEnd(const QSharedPointer<Command> &command)
{
    // A null command counts as a failure, so the callers can pass on what the service returns
    // without a test of their own.
    if (!command)
        return false;
    command->start();
    command->waitForFinished();
    return command->state() == AbstractAsynchronousCommand::Finished;
}

} // namespace

RestFontService::RestFontService(QSharedPointer<FontManagementService> service)
    : m_service(std::move(service))
{
}

QSharedPointer<OrvFontRepository> RestFontService::fontRepository() const
{
    return m_service->fontRepository();
}

QSharedPointer<SystemFontGroupList> RestFontService::systemFontGroupList() const
{
    return m_service->systemFontGroupList();
}

QSharedPointer<UserFontGroupList> RestFontService::userFontGroupList() const
{
    return m_service->userFontGroupList();
}

QSharedPointer<FontGroup> RestFontService::createRecentLimitedFontGroup(int groupId, int limit)
{
    // The cast checks nothing: groupId has to be a value of GroupId already.
    return m_service->createRecentLimitedFontGroup(SystemFontGroupList::GroupId(groupId), limit);
}

QSharedPointer<SimilarFontsGroup> RestFontService::similarFontsGroup(int fontId, int resultLimit,
                                                                     const QList<int> &candidateIds, int method)
{
    return m_service->similarFontsGroup(fontId, resultLimit, candidateIds,
                                        SimilarFontsGroup::SimilarityMethod(method));
}

QList<RestFontService::ActivityResult> RestFontService::setFontActivityType(const QList<int> &fontIds,
                                                                           int activityType)
{
    QList<ActivityResult> results;
    const FontActivityChangeCommandPtr command =
        m_service->setFontActivityType(fontIds, orvane::systemfm::ActivityType(activityType));
    // An empty list here looks the same to the caller as a command without results.
    if (!command)
        return results;
    command->start();
    command->waitForFinished();
    // Read after the wait, when the command has ended, and whatever its final state: results
    // recorded before a failure are still returned.
    const auto table = command->results();
    for (const auto &result : table)
        results.append({result.fontId, result.result, result.conflictingFontId});
    return results;
}

int RestFontService::addGroup(const QString &name)
{
    return m_service->addGroup(name);
}

bool RestFontService::removeGroup(int groupId)
{
    return m_service->removeGroup(groupId);
}

bool RestFontService::renameGroup(int groupId, const QString &name)
{
    return m_service->renameGroup(groupId, name);
}

bool RestFontService::clearGroup(int groupId)
{
    return m_service->clearGroup(groupId);
}

bool RestFontService::addFontsToGroups(const QList<int> &groupIds, const QList<int> &fontIds)
{
    // True only when the command ended as Finished, so a failed or cancelled one and a null one
    // all give false.
    return runToEnd(m_service->addFontsToGroups(groupIds, fontIds));
}

bool RestFontService::removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds)
{
    return runToEnd(m_service->removeFontsFromGroups(groupIds, fontIds));
}

void RestFontService::showFileInFileManager(const QString &path)
{
    // The caller gets no word of whether the file was shown.
    orv::showFileInExplorer(path);
}

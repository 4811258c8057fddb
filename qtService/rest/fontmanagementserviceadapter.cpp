#include "fontmanagementserviceadapter.h"

#include "fontmanagementservice.h"
#include "orvpaths.h"
#include "userfontgrouplist.h"

#include <QThread>

namespace api {
namespace rest {

namespace {

// A membership change reaches the user groups through signals queued into the
// service thread. A client that reads the memberships right after its change
// must see it, so wait until that thread has handled what was queued so far
// (twice: a group may pass the change on with one more queued hop).
void catchUpWith(const QObject *object)
{
    if (!object || object->thread() == QThread::currentThread() || !object->thread()->isRunning())
        return;
    for (int round = 0; round < 2; ++round)
        QMetaObject::invokeMethod(const_cast<QObject *>(object), [] {}, Qt::BlockingQueuedConnection);
}

} // namespace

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
    return m_service->createRecentLimitedFontGroup(SystemFontGroupList::GroupId(groupId), limit);
}

QSharedPointer<SimilarFontsGroup> FontManagementServiceAdapter::similarFontsGroup(int fontId, int resultLimit,
                                                                                  const QList<int> &candidateIds,
                                                                                  int method)
{
    return m_service->similarFontsGroup(fontId, resultLimit, candidateIds,
                                        SimilarFontsGroup::SimilarityMethod(method));
}

QList<FontServiceInterface::ActivityResult> FontManagementServiceAdapter::setFontActivityType(
    const QList<int> &fontIds, int activityType)
{
    const FontActivityChangeCommandPtr command =
        m_service->setFontActivityType(fontIds, orvane::systemfm::ActivityType(activityType));
    if (!command)
        return {};
    command->start();
    command->waitForFinished();
    QList<ActivityResult> results;
    const auto table = command->results();
    for (const auto &result : table)
        results.append({result.fontId, result.result, result.conflictingFontId});
    return results;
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
    return runMembershipCommand(m_service->addFontsToGroups(groupIds, fontIds));
}

bool FontManagementServiceAdapter::removeFontsFromGroups(const QList<int> &groupIds, const QList<int> &fontIds)
{
    return runMembershipCommand(m_service->removeFontsFromGroups(groupIds, fontIds));
}

template<typename CommandPtr>
bool FontManagementServiceAdapter::runMembershipCommand(const CommandPtr &command)
{
    if (!command)
        return false;
    command->start();
    command->waitForFinished();
    catchUpWith(m_service->userFontGroupList().data());
    return command->succeeded();
}

void FontManagementServiceAdapter::showFileInFileManager(const QString &path)
{
    orv::showFileInExplorer(path);
}

} // namespace rest
} // namespace api

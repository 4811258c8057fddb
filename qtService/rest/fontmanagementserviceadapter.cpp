#include "fontmanagementserviceadapter.h"

#include "fontmanagementservice.h"
#include "orvpaths.h"
#include "userfontgrouplist.h"

#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace api {
namespace rest {

namespace {

// How long an answer waits for the service thread to catch up with a write.
// Past it the answer goes out anyway: a stuck service thread must not hold
// the window's thread.
constexpr int CatchUpBoundMs = 5000;

// Waits until the thread of the object has handled what was queued for it
// so far, with this thread's event loop running (the window and the other
// clients are served meanwhile), for at most the bound. Twice: a group may
// pass a change on with one more queued hop.
void catchUpWith(const QObject *object)
{
    if (!object || object->thread() == QThread::currentThread() || !object->thread()->isRunning())
        return;
    for (int round = 0; round < 2; ++round) {
        QEventLoop loop;
        const QPointer<QEventLoop> waiting(&loop);
        // The reply is delivered to an object of this thread; it lives for as
        // long as the queued call may still use it, wherever that ends.
        const QSharedPointer<QObject> replyTo(new QObject, &QObject::deleteLater);
        QTimer::singleShot(CatchUpBoundMs, &loop, &QEventLoop::quit);
        QMetaObject::invokeMethod(
            const_cast<QObject *>(object),
            [replyTo, waiting] {
                QMetaObject::invokeMethod(
                    replyTo.data(),
                    [waiting] {
                        if (waiting)
                            waiting->quit();
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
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

bool FontManagementServiceAdapter::removeFonts(const QList<int> &fontIds)
{
    const RemoveFontsCommandPtr command = m_service->removeFonts(fontIds);
    if (!command)
        return false;
    command->start();
    command->waitForFinished();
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
    const bool renamed = m_service->renameGroup(groupId, name);
    catchUpWith(m_service->userFontGroupList().data());
    return renamed;
}

bool FontManagementServiceAdapter::clearGroup(int groupId)
{
    const bool cleared = m_service->clearGroup(groupId);
    catchUpWith(m_service->userFontGroupList().data());
    return cleared;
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

#include "groupscatchup.h"

#include "orvfontrepository.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QSet>
#include <QThread>
#include <QTimer>

namespace api {
namespace rest {

namespace {

// One wait, living in the serving thread; deleted there once the last
// round trip or the bound is over.
class CatchUp : public QObject
{
public:
    CatchUp(int pending, std::function<void(bool caughtUp)> done)
        : m_pending(pending)
        , m_done(std::move(done))
    {
        m_bound.setSingleShot(true);
        m_bound.setInterval(GroupsCatchUp::BoundMs);
        connect(&m_bound, &QTimer::timeout, this, [this] { finish(false); });
        m_bound.start();
    }

    void arrived()
    {
        if (--m_pending <= 0)
            finish(true);
    }

private:
    void finish(bool caughtUp)
    {
        if (!m_done)
            return;
        m_bound.stop();
        const std::function<void(bool)> done = std::move(m_done);
        m_done = nullptr;
        done(caughtUp);
    }

    int m_pending;
    std::function<void(bool)> m_done;
    QTimer m_bound;
};

// Posts to the thread twice in a row (a group may pass a change on with
// one more queued hop inside it), then reports back. The message goes to an
// object of our own moved there, so no group has to outlive the wait.
void roundTrip(QThread *thread, const QSharedPointer<CatchUp> &catchUp)
{
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(
        probe,
        [probe, catchUp] {
            QMetaObject::invokeMethod(
                probe,
                [probe, catchUp] {
                    probe->deleteLater();
                    QMetaObject::invokeMethod(catchUp.data(), [catchUp] { catchUp->arrived(); },
                                              Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace

GroupsCatchUp::GroupsCatchUp(FontServiceInterfacePtr service)
    : m_service(std::move(service))
    , m_state(std::make_shared<State>())
{
}

void GroupsCatchUp::beforeReading(std::function<void()> then)
{
    const QSharedPointer<OrvFontRepository> library = m_service->fontRepository();
    if (!library || library->changeCount() == m_state->caughtUpTo) {
        then();
        return;
    }
    catchUp(std::move(then));
}

void GroupsCatchUp::afterWriting(std::function<void()> then)
{
    catchUp(std::move(then));
}

void GroupsCatchUp::catchUp(std::function<void()> then)
{
    // Read before anything is posted: every write it counts has its notice
    // queued for the groups already (the library tells them first).
    const QSharedPointer<OrvFontRepository> library = m_service->fontRepository();
    const quint64 count = library ? library->changeCount() : 0;

    // Also the serving thread itself, where the groups may live: what other
    // threads queued for them there is handled first as well.
    QSet<QThread *> threads;
    const QObject *lists[] = {m_service->systemFontGroupList().data(), m_service->userFontGroupList().data()};
    for (const QObject *list : lists) {
        QThread *thread = list ? list->thread() : nullptr;
        if (thread && (thread == QThread::currentThread() || thread->isRunning()))
            threads.insert(thread);
    }
    if (threads.isEmpty()) {
        then();
        return;
    }

    const std::weak_ptr<State> state = m_state;
    const QSharedPointer<CatchUp> catchUp(new CatchUp(threads.size(),
                                                      [state, count, then](bool caughtUp) {
                                                          const std::shared_ptr<State> known = state.lock();
                                                          if (caughtUp && known)
                                                              known->caughtUpTo = std::max(known->caughtUpTo, count);
                                                          then();
                                                      }),
                                          &QObject::deleteLater);
    for (QThread *thread : qAsConst(threads))
        roundTrip(thread, catchUp);
}

} // namespace rest
} // namespace api

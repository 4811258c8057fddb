#include "groupscatchup.h"

#include "orvfontrepository.h"
#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace api {
namespace rest {

namespace {

class CatchUp;

// A request held back, living in the serving thread as a child of its
// GroupsCatchUp, with which it goes; else deleted there once it is over.
// Its timer bounds or paces the wait. Cut at the end, it goes on at once
// without what it waited for.
class Wait : public QObject
{
public:
    Wait(QObject *owner, std::function<void(bool ok)> done)
        : QObject(owner)
        , m_done(std::move(done))
    {
    }

    void cut() { finish(false); }

protected:
    void finish(bool ok)
    {
        if (!m_done)
            return;
        m_timer.stop();
        const std::function<void(bool)> done = std::move(m_done);
        m_done = nullptr;
        // Later reports find no wait; it goes once this event is over.
        deleteLater();
        done(ok);
    }

    QTimer m_timer;

private:
    std::function<void(bool)> m_done;
};

// Where the round trips of one wait report. They share it and may outlive
// the wait (a service thread that is stuck, or that ends with them still
// queued; a report left undelivered when the application object goes, whose
// cleanup deletes it under the lock that posting takes): letting go of it
// posts nothing, so its last holder may go anywhere.
struct Relay
{
    QMutex mutex;
    CatchUp *wait = nullptr;
};

// A wait for the groups: done once the last round trip is back (caught up)
// or the bound is over (not).
class CatchUp : public Wait
{
public:
    CatchUp(QObject *owner, int pending, std::function<void(bool caughtUp)> done)
        : Wait(owner, std::move(done))
        , m_relay(std::make_shared<Relay>())
        , m_pending(pending)
    {
        m_relay->wait = this;
        m_timer.setSingleShot(true);
        m_timer.setInterval(GroupsCatchUp::BoundMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(false); });
        m_timer.start();
    }

    ~CatchUp() override
    {
        QMutexLocker locker(&m_relay->mutex);
        m_relay->wait = nullptr;
    }

    std::shared_ptr<Relay> relay() const { return m_relay; }

    void arrived()
    {
        if (--m_pending <= 0)
            finish(true);
    }

private:
    const std::shared_ptr<Relay> m_relay;
    int m_pending;
};

// A read that came before the service opened the library, looking for it
// now and then: done once it is open; a service that does not open it lets
// the read go after the bound (not opened).
class LibraryWait : public Wait
{
public:
    LibraryWait(QObject *owner, std::function<bool()> opened, std::function<void(bool opened)> done)
        : Wait(owner, std::move(done))
        , m_bound(GroupsCatchUp::BoundMs)
    {
        m_timer.setInterval(GroupsCatchUp::LibraryPollMs);
        connect(&m_timer, &QTimer::timeout, this, [this, opened = std::move(opened)] {
            const bool open = opened();
            if (open || m_bound.hasExpired())
                finish(open);
        });
        m_timer.start();
    }

private:
    const QDeadlineTimer m_bound;
};

// Reports a round trip to its wait, if the wait is still there. Posted under
// the relay's lock, so the wait cannot go in between; one that goes later
// takes the report with it.
void report(const std::shared_ptr<Relay> &relay)
{
    QMutexLocker locker(&relay->mutex);
    if (CatchUp *wait = relay->wait)
        QMetaObject::invokeMethod(wait, [wait] { wait->arrived(); }, Qt::QueuedConnection);
}

// Posts to the thread twice in a row (a group may pass a change on with
// one more queued hop inside it), then reports back. The message goes to an
// object of our own moved there, so no group has to outlive the wait.
void roundTrip(QThread *thread, const std::shared_ptr<Relay> &relay)
{
    auto *probe = new QObject;
    probe->moveToThread(thread);
    QMetaObject::invokeMethod(
        probe,
        [probe, relay] {
            QMetaObject::invokeMethod(
                probe,
                [probe, relay] {
                    probe->deleteLater();
                    report(relay);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace

GroupsCatchUp::GroupsCatchUp(FontServiceInterfacePtr service)
    : m_service(std::move(service))
    , m_state(std::make_shared<State>())
    , m_waits(std::make_unique<QObject>())
{
}

GroupsCatchUp::~GroupsCatchUp() = default;

void GroupsCatchUp::beforeReading(std::function<void()> then)
{
    const QSharedPointer<OrvFontRepository> library = m_service->fontRepository();
    if (!library) {
        waitForLibrary(std::move(then));
        return;
    }
    if (library->changeCount() == m_state->caughtUpTo) {
        then();
        return;
    }
    catchUp(std::move(then));
}

void GroupsCatchUp::waitForLibrary(std::function<void()> then)
{
    // The service opens the library as it starts, while requests are taken
    // already: a read waits for it (and then for the groups) rather than
    // being answered as if the library were empty.
    if (m_ended) {
        then();
        return;
    }
    new LibraryWait(
        m_waits.get(), [service = m_service] { return bool(service->fontRepository()); },
        [this, then](bool opened) {
            if (opened)
                beforeReading(then);
            else
                then();
        });
}

void GroupsCatchUp::afterWriting(std::function<void()> then)
{
    catchUp(std::move(then));
}

void GroupsCatchUp::end()
{
    m_ended = true;
    // Taken from a copy, each looked at again: a then may end other waits.
    const QList<QPointer<QObject>> waits = [this] {
        QList<QPointer<QObject>> list;
        for (QObject *wait : m_waits->children())
            list.append(wait);
        return list;
    }();
    for (const QPointer<QObject> &wait : waits) {
        if (wait)
            static_cast<Wait *>(wait.data())->cut();
    }
}

void GroupsCatchUp::catchUp(std::function<void()> then)
{
    if (m_ended) {
        then();
        return;
    }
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
    auto *wait = new CatchUp(m_waits.get(), threads.size(), [state, count, then](bool caughtUp) {
        const std::shared_ptr<State> known = state.lock();
        if (caughtUp && known)
            known->caughtUpTo = std::max(known->caughtUpTo, count);
        then();
    });
    for (QThread *thread : qAsConst(threads))
        roundTrip(thread, wait->relay());
}

} // namespace rest
} // namespace api

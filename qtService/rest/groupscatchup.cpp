#include "groupscatchup.h"

#include "systemfontgrouplist.h"
#include "userfontgrouplist.h"

#include <QSet>
#include <QThread>
#include <QTimer>

#include <functional>

namespace api {
namespace rest {

namespace {

// One wait, living in the serving thread; deleted there once the last
// round trip or the bound is over.
class CatchUp : public QObject
{
public:
    CatchUp(int pending, std::function<void()> done)
        : m_pending(pending)
        , m_done(std::move(done))
    {
        m_bound.setSingleShot(true);
        m_bound.setInterval(GroupsCatchUp::BoundMs);
        connect(&m_bound, &QTimer::timeout, this, &CatchUp::finish);
        m_bound.start();
    }

    void arrived()
    {
        if (--m_pending <= 0)
            finish();
    }

    void finish()
    {
        if (!m_done)
            return;
        m_bound.stop();
        const std::function<void()> done = std::move(m_done);
        m_done = nullptr;
        done();
    }

private:
    int m_pending;
    std::function<void()> m_done;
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

int GroupsCatchUp::answer(const FontServiceInterface &service, ResourceHandler::LaterAnswer later, int status,
                          const ResourceHandler::HeaderTable &headers, const QByteArray &body)
{
    QSet<QThread *> threads;
    const QObject *lists[] = {service.systemFontGroupList().data(), service.userFontGroupList().data()};
    for (const QObject *list : lists) {
        QThread *thread = list ? list->thread() : nullptr;
        if (thread && thread != QThread::currentThread() && thread->isRunning())
            threads.insert(thread);
    }
    // Without a later answer (a caller outside the server) nothing can wait
    // without blocking: answered at once.
    if (threads.isEmpty() || !later)
        return status;

    const QSharedPointer<CatchUp> catchUp(
        new CatchUp(threads.size(), [later, status, headers, body] { later(status, headers, body); }),
        &QObject::deleteLater);
    for (QThread *thread : qAsConst(threads))
        roundTrip(thread, catchUp);
    return ResourceHandler::AnswersLater;
}

} // namespace rest
} // namespace api

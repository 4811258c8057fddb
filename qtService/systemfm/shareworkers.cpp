#include "shareworkers.h"

#include "sharelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>

namespace orvane {
namespace systemfm {

namespace {

std::mutex g_instanceMutex;
ShareWorkers *g_instance = nullptr;

// The objects that hear answers on their own threads, until forgotten, each
// with the number it was registered under: an object made later at the
// address of a forgotten one hears nothing asked for that one.
std::mutex g_contextsMutex;
QHash<QObject *, quint64> g_contexts;
quint64 g_lastContext = 0;

void endInstance()
{
    const std::lock_guard<std::mutex> locker(g_instanceMutex);
    delete std::exchange(g_instance, nullptr);
}

// Where ask() waits: the workers' thread puts what comes in, the asker
// takes it on its own.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ShareWorkers::Message> answers;
    int open = 0;
    ShareWorkers::AskEnd worst = ShareWorkers::AskEnd::Done;
    QString why;
};

} // namespace

ShareWorkers *ShareWorkers::instance()
{
    const std::lock_guard<std::mutex> locker(g_instanceMutex);
    if (!g_instance) {
        g_instance = new ShareWorkers;
        // Before the application's objects go, and its event loops with them.
        if (QCoreApplication::instance())
            qAddPostRoutine(endInstance);
    }
    return g_instance;
}

ShareWorkers::ShareWorkers()
{
    m_clock.start();
}

ShareWorkers::~ShareWorkers()
{
    end();
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_thread)
        return;
    m_context = nullptr;
    // Nothing on that thread waits for a share: it ends at once.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

QObject *ShareWorkers::workersContext()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("share workers"));
        m_context = new QObject;
        m_context->moveToThread(m_thread);
        // The context goes with its thread's end, after every worker.
        QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread->start();
    }
    return m_context;
}

qint64 ShareWorkers::post(const Ask &ask, const Answered &answered, const Ended &ended)
{
    const qint64 request = m_nextRequest++;
    Sink sink;
    sink.point = ask.point;
    sink.answered = answered;
    sink.ended = ended;
    if (m_ended) {
        sink.ended(AskEnd::Stopped, QString());
        return request;
    }
    QMetaObject::invokeMethod(
        workersContext(), [this, request, ask, sink] { take(request, ask, sink); }, Qt::QueuedConnection);
    return request;
}

qint64 ShareWorkers::post(const Ask &ask, QObject *context, const Answered &answered, const Ended &ended)
{
    quint64 registered = 0;
    {
        const std::lock_guard<std::mutex> locker(g_contextsMutex);
        auto it = g_contexts.find(context);
        if (it == g_contexts.end())
            it = g_contexts.insert(context, ++g_lastContext);
        registered = it.value();
    }
    // Handed over while the registry says context lives: its owner forgets
    // it under the same lock before it goes, and the events handed over
    // before go with it.
    return post(
        ask,
        [context, registered, answered](const Message &message) {
            const std::lock_guard<std::mutex> locker(g_contextsMutex);
            if (g_contexts.value(context) == registered)
                QMetaObject::invokeMethod(context, [answered, message] { answered(message); }, Qt::QueuedConnection);
        },
        [context, registered, ended](AskEnd end, const QString &why) {
            const std::lock_guard<std::mutex> locker(g_contextsMutex);
            if (g_contexts.value(context) == registered)
                QMetaObject::invokeMethod(context, [ended, end, why] { ended(end, why); }, Qt::QueuedConnection);
        });
}

void ShareWorkers::forget(QObject *context)
{
    const std::lock_guard<std::mutex> locker(g_contextsMutex);
    g_contexts.remove(context);
}

void ShareWorkers::endWorkerOf(const QByteArray &point)
{
    if (m_ended)
        return;
    QMetaObject::invokeMethod(
        workersContext(),
        [this, point] {
            if (Worker *worker = m_workers.value(point))
                endWorker(worker);
        },
        Qt::QueuedConnection);
}

void ShareWorkers::cancel(qint64 request)
{
    QObject *context = nullptr;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        context = m_context;
    }
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [this, request] {
            const auto sink = m_sinks.constFind(request);
            if (sink == m_sinks.cend())
                return;
            if (Worker *worker = m_workers.value(sink->point)) {
                worker->asked.removeOne(request);
                worker->channel->send(FontFoldersChannel::Cancel, {request});
                if (worker->asked.isEmpty())
                    worker->idle->start(IdleMs);
            }
            m_sinks.remove(request);
        },
        Qt::QueuedConnection);
}

ShareWorkers::AskEnd ShareWorkers::ask(const QList<Ask> &asks, const Answered &answered,
                                       const std::function<bool()> &stopped, int silentMs, QString *error)
{
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->open = asks.size();
    QList<qint64> requests;
    for (const Ask &one : asks) {
        // Told straight from the workers' thread: this one waits in no
        // event loop.
        const qint64 request = m_nextRequest++;
        Sink sink;
        sink.point = one.point;
        sink.answered = [mailbox](const Message &message) {
            const std::lock_guard<std::mutex> locker(mailbox->mutex);
            mailbox->answers.push_back(message);
            mailbox->changed.notify_all();
        };
        sink.ended = [mailbox](AskEnd end, const QString &why) {
            const std::lock_guard<std::mutex> locker(mailbox->mutex);
            --mailbox->open;
            if (end != AskEnd::Done && mailbox->worst == AskEnd::Done) {
                mailbox->worst = end;
                mailbox->why = why;
            }
            mailbox->changed.notify_all();
        };
        requests.append(request);
        if (m_ended) {
            sink.ended(AskEnd::Stopped, QString());
            continue;
        }
        QMetaObject::invokeMethod(
            workersContext(), [this, request, one, sink] { take(request, one, sink); }, Qt::QueuedConnection);
    }
    AskEnd end = AskEnd::Done;
    // Since the last answer: silent once every share asked has been.
    QElapsedTimer heard;
    heard.start();
    const auto silent = [this, &asks, &heard, silentMs] {
        return silentMs > 0 && std::all_of(asks.cbegin(), asks.cend(), [this, &heard, silentMs](const Ask &one) {
                   return silenceOfShare(one.point, heard.elapsed()) >= silentMs;
               });
    };
    for (;;) {
        if (stopped()) {
            end = AskEnd::Stopped;
            break;
        }
        std::deque<Message> answers;
        bool over = false;
        {
            std::unique_lock<std::mutex> locker(mailbox->mutex);
            mailbox->changed.wait_for(locker, std::chrono::milliseconds(StopLookMs),
                                      [&] { return !mailbox->answers.empty() || mailbox->open == 0; });
            answers.swap(mailbox->answers);
            over = mailbox->open == 0;
        }
        if (!answers.empty())
            heard.restart();
        for (const Message &message : answers) {
            // A stop comes before the next answer, whatever the worker
            // found beyond it.
            if (stopped()) {
                end = AskEnd::Stopped;
                break;
            }
            answered(message);
        }
        if (end == AskEnd::Stopped)
            break;
        if (over) {
            const std::lock_guard<std::mutex> locker(mailbox->mutex);
            end = mailbox->worst;
            if (error)
                *error = mailbox->why;
            break;
        }
        if (silent()) {
            end = AskEnd::Silent;
            break;
        }
    }
    if (end != AskEnd::Done) {
        for (qint64 request : qAsConst(requests))
            cancel(request);
    }
    return end;
}

void ShareWorkers::take(qint64 request, const Ask &ask, const Sink &sink)
{
    if (m_ended) {
        sink.ended(AskEnd::Stopped, QString());
        return;
    }
    QString why;
    Worker *worker = workerFor(ask.point, &why);
    if (!worker) {
        sink.ended(AskEnd::NotStarted, why);
        return;
    }
    // A share its worker from an earlier start still waits on, or one the
    // worker cannot be started for: nothing queues behind it.
    if (!worker->channel->isRunning()) {
        worker->channel->start();
        if (!worker->channel->isRunning()) {
            sink.ended(worker->channel->wasNotStarted() ? AskEnd::NotStarted : AskEnd::Silent,
                       worker->channel->wasNotStarted() ? QStringLiteral("its worker cannot be started")
                                                        : worker->heldWhy);
            return;
        }
    }
    if (worker->asked.size() >= MaxAsks) {
        sink.ended(AskEnd::Silent, QStringLiteral("%1 questions wait for it already").arg(MaxAsks));
        return;
    }
    m_sinks.insert(request, sink);
    worker->asked.append(request);
    worker->idle->stop();
    worker->channel->send(FontFoldersChannel::Request, {request, qint32(ask.kind), ask.values});
}

ShareWorkers::Worker *ShareWorkers::workerFor(const QByteArray &point, QString *why)
{
    if (Worker *worker = m_workers.value(point))
        return worker;
    if (m_workers.size() >= MaxWorkers) {
        Worker *idle = nullptr;
        for (Worker *worker : qAsConst(m_workers)) {
            if (worker->asked.isEmpty())
                idle = worker;
        }
        if (!idle) {
            *why = QStringLiteral("%1 shares are being worked on already").arg(MaxWorkers);
            return nullptr;
        }
        endWorker(idle);
    }
    auto *worker = new Worker;
    worker->point = point;
    const QString share = QFile::decodeName(point);
    worker->channel = new FontFoldersChannel({QStringLiteral("--share"), share}, m_context);
    worker->channel->setHeldBy([share] {
        const qint64 holder = ShareLock::leftHolder(share);
        return holder != 0
            ? QStringLiteral("a worker an earlier start left to it (process %1) still waits for its answer").arg(holder)
            : QString();
    });
    worker->idle = new QTimer(m_context);
    worker->idle->setSingleShot(true);
    QObject::connect(worker->channel, &FontFoldersChannel::received, m_context,
                     [this, worker](const Message &message) { onMessage(worker, message); });
    QObject::connect(worker->channel, &FontFoldersChannel::started, m_context, [this, worker] {
        worker->heldWhy.clear();
        const std::lock_guard<std::mutex> locker(m_idsMutex);
        m_processIds.insert(worker->point, worker->channel->processId());
        m_readyAtMs.remove(worker->point);
    });
    // Started again by the channel after a while, or by the next question.
    QObject::connect(worker->channel, &FontFoldersChannel::endedEarly, m_context, [this, worker](const QString &why) {
        {
            const std::lock_guard<std::mutex> locker(m_idsMutex);
            m_processIds.remove(worker->point);
            m_readyAtMs.remove(worker->point);
        }
        if (worker->channel->wasNotStarted())
            failAll(worker, AskEnd::NotStarted, QStringLiteral("its worker %1").arg(why));
        else
            failAll(worker, AskEnd::Broken, QStringLiteral("its worker ended (%1)").arg(why));
    });
    QObject::connect(worker->channel, &FontFoldersChannel::held, m_context, [this, worker](const QString &why) {
        worker->heldWhy = why;
        failAll(worker, AskEnd::Silent, why);
    });
    QObject::connect(worker->idle, &QTimer::timeout, m_context, [this, worker] {
        if (worker->asked.isEmpty())
            endWorker(worker);
    });
    m_workers.insert(point, worker);
    worker->channel->start();
    return worker;
}

void ShareWorkers::onMessage(Worker *worker, const Message &message)
{
    const QVariantList &values = message.values;
    if (message.kind == FontFoldersChannel::ShareReady) {
        if (values.value(0).toInt() == Version) {
            const std::lock_guard<std::mutex> locker(m_idsMutex);
            m_readyAtMs.insert(worker->point, m_clock.elapsed());
            return;
        }
        qDebug().noquote() << QStringLiteral("E_1_The worker of the share at %1 is of another version (%2, not %3):"
                                             " the share is not read")
                                  .arg(QFile::decodeName(worker->point), values.value(0).toString())
                                  .arg(Version);
        failAll(worker, AskEnd::Broken, QStringLiteral("its worker is of another version"));
        // Not inside the channel's own signal.
        const QByteArray point = worker->point;
        QMetaObject::invokeMethod(
            m_context,
            [this, point] {
                if (Worker *ended = m_workers.value(point))
                    endWorker(ended);
            },
            Qt::QueuedConnection);
        return;
    }
    if (message.kind != FontFoldersChannel::Answer)
        return;
    const qint64 request = values.value(0).toLongLong();
    const auto sink = m_sinks.constFind(request);
    // One whose asker has gone, or not this worker's.
    if (sink == m_sinks.cend() || sink->point != worker->point)
        return;
    Message answer;
    answer.kind = values.value(1).toInt();
    answer.values = values.value(2).toList();
    if (answer.kind == FontFoldersChannel::Done) {
            worker->asked.removeOne(request);
        if (worker->asked.isEmpty())
            worker->idle->start(IdleMs);
        finish(request, AskEnd::Done, QString());
        return;
    }
    sink->answered(answer);
}

void ShareWorkers::finish(qint64 request, AskEnd end, const QString &why)
{
    const Sink sink = m_sinks.take(request);
    if (sink.ended)
        sink.ended(end, why);
}

void ShareWorkers::failAll(Worker *worker, AskEnd end, const QString &why)
{
    const QList<qint64> asked = std::exchange(worker->asked, {});
    for (qint64 request : asked)
        finish(request, end, why);
    worker->idle->start(IdleMs);
}

void ShareWorkers::endWorker(Worker *worker)
{
    failAll(worker, m_ended ? AskEnd::Stopped : AskEnd::Broken, QStringLiteral("its worker was ended"));
    m_workers.remove(worker->point);
    {
        const std::lock_guard<std::mutex> locker(m_idsMutex);
        m_processIds.remove(worker->point);
        m_readyAtMs.remove(worker->point);
    }
    worker->channel->disconnect(m_context);
    worker->idle->disconnect(m_context);
    worker->idle->stop();
    // Left: one a share holds ends when it answers, reaped then.
    worker->channel->end();
    worker->channel->deleteLater();
    worker->idle->deleteLater();
    delete worker;
}

void ShareWorkers::endAll()
{
    const QList<Worker *> workers = m_workers.values();
    for (Worker *worker : workers)
        endWorker(worker);
    const QList<qint64> left = m_sinks.keys();
    for (qint64 request : left)
        finish(request, AskEnd::Stopped, QString());
}

qint64 ShareWorkers::processId(const QByteArray &point)
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    return m_processIds.value(point);
}

qint64 ShareWorkers::silenceOfShare(const QByteArray &point, qint64 silentMs)
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    const auto ready = m_readyAtMs.constFind(point);
    if (ready == m_readyAtMs.cend())
        return silentMs < StartingMs ? -1 : silentMs;
    return std::min(silentMs, m_clock.elapsed() - *ready);
}

int ShareWorkers::workerCount()
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    return m_processIds.size();
}

void ShareWorkers::end()
{
    if (m_ended.exchange(true))
        return;
    QObject *context = nullptr;
    QThread *thread = nullptr;
    {
        const std::lock_guard<std::mutex> locker(m_mutex);
        context = m_context;
        thread = m_thread;
    }
    if (!context)
        return;
    if (QThread::currentThread() == thread)
        endAll();
    else
        QMetaObject::invokeMethod(context, [this] { endAll(); }, Qt::BlockingQueuedConnection);
}

} // namespace systemfm
} // namespace orvane

/*
 * Puts questions about shares to worker processes, one for each mount, and brings the answers back
 * to the askers. post(), ask() and request() hand their work to one thread, where take() finds or
 * starts the worker and holds the question until the worker is ready; an answer finds its asker by
 * the request number in m_sinks. Reads of font files wait in a queue of their own and pass through
 * take() one at a time. Timers end idle workers and give up on silent ones. Workers, sinks and
 * kept files belong to that thread; m_mutex guards the thread and its context, m_idsMutex what
 * other threads look up.
 */
#include "shareworkers.h"

#include "filestamp.h"
#include "orvmounttable.h"
#include "sharelock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>

namespace orvane {
namespace systemfm {

namespace {

QString noThreadWhy()
{
    return QStringLiteral("the system refused the thread of the shares' workers (ulimit -u)");
}

std::mutex g_instanceMutex;
ShareWorkers *g_instance = nullptr;

// The objects that hear answers on their own threads, until forgotten, each
// with the number it was registered under: an object made later at the
// address of a forgotten one hears nothing asked for that one.
std::mutex g_contextsMutex;
QHash<QObject *, quint64> g_contexts;
// The first number given is 1, so the 0 that a lookup returns for an object not registered matches
// none.
quint64 g_lastContext = 0;

// Runs while the application object is being destroyed. The lock is kept until the destructor has
// stopped the workers' thread, so a callback on that thread must not call instance() meanwhile: it
// would wait for this lock.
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
    // Questions that have not ended yet; at 0 there is nothing left to wait for.
    int open = 0;
    // The first end other than Done, whatever ends follow it, with its reason in why.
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
    // The times kept in startedMs, heardMs and m_readyAtMs are milliseconds on this clock, so they
    // can be compared with each other.
    m_clock.start();
}

// The order matters: abandon() and end() need the thread still running to tell the askers, and
// only then is it stopped. The context is deleted through the thread's finished signal, so here
// its pointer is only cleared.
ShareWorkers::~ShareWorkers()
{
    abandon();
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

// Makes the thread and its context once, and starts the thread whenever it is not running. Null
// means that nothing can be queued, and the caller must then tell the asker itself.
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
    }
    // A thread the system refused (ulimit -u) is asked for again next time;
    // meanwhile nothing waits on it.
    if (!m_thread->isRunning() && !m_ended)
        m_thread->start();
    return m_thread->isRunning() ? m_context : nullptr;
}

// Starts nothing, unlike workersContext(): where no thread was ever made there is nothing to
// cancel or to end.
QObject *ShareWorkers::madeContext()
{
    const std::lock_guard<std::mutex> locker(m_mutex);
    return m_context;
}

// Both callbacks run on the workers' thread. After end(), or when the thread is refused, ended
// runs on the caller's thread instead, before the number is returned.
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
    QObject *context = workersContext();
    if (!context) {
        sink.ended(AskEnd::NotStarted, noThreadWhy());
        return request;
    }
    QMetaObject::invokeMethod(
        context, [this, request, ask, sink] { take(request, ask, sink); }, Qt::QueuedConnection);
    return request;
}

// Has the callbacks run on the thread of context, which must be forgotten before it is deleted.
// They are queued even for a question refused at once, so where context lives on the calling
// thread none of them runs before post() has returned the number.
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

// Waits for a hand-over that has begun; once this returns, nothing more is queued to the object
// for what was asked before.
void ShareWorkers::forget(QObject *context)
{
    const std::lock_guard<std::mutex> locker(g_contextsMutex);
    g_contexts.remove(context);
}

// Ends the worker of one mount, if there is one. The questions it still has are told Broken, and a
// later question for the mount makes a new worker.
void ShareWorkers::endWorkerOf(const QByteArray &point)
{
    QObject *context = m_ended ? nullptr : madeContext();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [this, point] {
            if (Worker *worker = m_workers.value(point))
                endWorker(worker);
        },
        Qt::QueuedConnection);
}

// Drops a question without calling its ended. The work is queued, so an answer being handled on
// the workers' thread may still arrive after this returns. It runs after the take() of the same
// question, which was queued to the same context earlier.
void ShareWorkers::cancel(qint64 request)
{
    QObject *context = madeContext();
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
                // The worker process knows nothing of a question that was not sent, so only a sent
                // one needs a Cancel.
                if (sink->sent)
                    worker->channel->send(FontFoldersChannel::Cancel, {request});
                if (worker->asked.isEmpty() && worker->reads.isEmpty())
                    worker->idle->start(IdleMs);
            }
            m_sinks.remove(request);
        },
        Qt::QueuedConnection);
}

// Puts all the questions at once and waits on the calling thread, where answered is called too. It
// must not be called on the workers' thread, which has to run take() for the wait to end. A
// question that fails does not stop the others; the first failure is what is returned once all
// have ended.
ShareWorkers::AskEnd ShareWorkers::ask(const QList<Ask> &asks, const Answered &answered,
                                       const std::function<bool()> &stopped, QString *error)
{
    // Shared with the sinks: after a stop this call returns while the workers' thread may still
    // put something in.
    auto mailbox = std::make_shared<Mailbox>();
    // Set before the first question goes out, because one refused at once already counts it down.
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
        QObject *context = m_ended ? nullptr : workersContext();
        if (!context) {
            // Told through the sink like the other ends, so that open goes down and the loop below
            // can finish.
            sink.ended(m_ended ? AskEnd::Stopped : AskEnd::NotStarted, m_ended ? QString() : noThreadWhy());
            continue;
        }
        QMetaObject::invokeMethod(
            context, [this, request, one, sink] { take(request, one, sink); }, Qt::QueuedConnection);
    }
    AskEnd end = AskEnd::Done;
    const auto isStopped = [this, &stopped] { return m_ended || (stopped && stopped()); };
    for (;;) {
        if (isStopped()) {
            end = AskEnd::Stopped;
            break;
        }
        std::deque<Message> answers;
        bool over = false;
        {
            std::unique_lock<std::mutex> locker(mailbox->mutex);
            // Wakes for an answer or for the last end, and after StopLookMs at the latest, since a
            // stop notifies nobody.
            mailbox->changed.wait_for(locker, std::chrono::milliseconds(StopLookMs),
                                      [&] { return !mailbox->answers.empty() || mailbox->open == 0; });
            // Answers and open are read under one lock: a question's answers are put in before its
            // end, so when open is 0 this batch holds the last of them. answered then runs without
            // the lock, and a slow asker does not hold up the workers' thread.
            answers.swap(mailbox->answers);
            over = mailbox->open == 0;
        }
        for (const Message &message : answers) {
            // A stop comes before the next answer, whatever the worker
            // found beyond it.
            if (isStopped()) {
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
    }
    // A question that has ended has no sink any more, and cancel() passes over its number.
    if (end != AskEnd::Done) {
        for (qint64 request : qAsConst(requests))
            cancel(request);
    }
    return end;
}

// Admits a question or ends it at once. An admitted one stands in two places, in m_sinks by its
// number and in its worker's asked in the order of asking, and whatever ends it has to clear both.
void ShareWorkers::take(qint64 request, const Ask &ask, Sink sink)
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
    // worker cannot be started for: nothing queues behind it. One that
    // ended early waits for its pause, and what is asked meanwhile waits
    // with it.
    if (!worker->channel->isRunning() && !worker->channel->isPausing()) {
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
    sink.ask = ask;
    sink.heardMs = m_clock.elapsed();
    m_sinks.insert(request, sink);
    worker->asked.append(request);
    worker->idle->stop();
    // A worker that is not ready gets nothing yet: onMessage() sends what waits once ShareReady
    // has come.
    if (worker->ready)
        send(worker, request);
    lookForSilence(worker);
}

// The mark sent keeps a question from going out twice, and tells cancel() and lookForSilence()
// whether the worker process has to be told of its end.
void ShareWorkers::send(Worker *worker, qint64 request)
{
    const auto sink = m_sinks.find(request);
    if (sink == m_sinks.end() || sink->sent)
        return;
    sink->sent = true;
    worker->channel->send(FontFoldersChannel::Request, {request, qint32(sink->ask.kind), sink->ask.values});
}

// Returns the worker of the mount, or makes one and starts its process. At MaxWorkers one without
// questions or reads is ended to make room; if there is none, why is filled in and null returned.
// The worker returned need not be running, so take() looks at its channel.
ShareWorkers::Worker *ShareWorkers::workerFor(const QByteArray &point, QString *why)
{
    if (Worker *worker = m_workers.value(point))
        return worker;
    if (m_workers.size() >= MaxWorkers) {
        Worker *idle = nullptr;
        for (Worker *worker : qAsConst(m_workers)) {
            if (worker->asked.isEmpty() && worker->reads.isEmpty() && worker->readAsked == 0)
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
    // Found out from the share's lock file, without touching the share. An empty text means that
    // no worker of an earlier start holds it.
    worker->channel->setHeldBy([share] {
        const qint64 holder = ShareLock::leftHolder(share);
        return holder != 0
            ? QStringLiteral("a worker an earlier start left to it (process %1) still waits for its answer").arg(holder)
            : QString();
    });
    worker->idle = new QTimer(m_context);
    worker->idle->setSingleShot(true);
    worker->silence = new QTimer(m_context);
    worker->silence->setSingleShot(true);
    QObject::connect(worker->channel, &FontFoldersChannel::received, m_context,
                     [this, worker](const Message &message) { onMessage(worker, message); });
    QObject::connect(worker->channel, &FontFoldersChannel::started, m_context, [this, worker] { onStarted(worker); });
    // Started again by the channel after a growing pause.
    QObject::connect(worker->channel, &FontFoldersChannel::endedEarly, m_context, [this, worker](const QString &why) {
        // From now on questions wait for the next ShareReady instead of being sent to a process
        // that has gone.
        worker->ready = false;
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
        // Looked at again, because failAll() starts this timer without asking whether reads still
        // wait.
        if (worker->asked.isEmpty() && worker->reads.isEmpty() && worker->readAsked == 0)
            endWorker(worker);
    });
    QObject::connect(worker->silence, &QTimer::timeout, m_context, [this, worker] { lookForSilence(worker); });
    m_workers.insert(point, worker);
    // Started last, with the signals connected and the worker in the table, so that nothing told
    // from within start() is missed.
    worker->channel->start();
    return worker;
}

// A started process is not a ready one: it has ReadyMs from startedMs to say ShareReady. Until
// then it has no entry in m_readyAtMs, and silenceOfShare() answers -1.
void ShareWorkers::onStarted(Worker *worker)
{
    worker->heldWhy.clear();
    worker->ready = false;
    // A new process is a new try of the share.
    worker->readsHeld = false;
    worker->startedMs = m_clock.elapsed();
    {
        const std::lock_guard<std::mutex> locker(m_idsMutex);
        m_processIds.insert(worker->point, worker->channel->processId());
        m_readyAtMs.remove(worker->point);
    }
    lookForSilence(worker);
}

// Takes what a worker process sends. An Answer wraps another message: its values are the request
// number, the inner kind and the inner values, and the asker is given the inner message.
void ShareWorkers::onMessage(Worker *worker, const Message &message)
{
    const QVariantList &values = message.values;
    if (message.kind == FontFoldersChannel::ShareReady) {
        if (worker->ready)
            return;
        if (values.value(0).toInt() == Version) {
            worker->ready = true;
            const qint64 now = m_clock.elapsed();
            {
                const std::lock_guard<std::mutex> locker(m_idsMutex);
                m_readyAtMs.insert(worker->point, now);
            }
            // What waited for it goes now, in the order asked, and waits
            // from now on.
            for (qint64 request : qAsConst(worker->asked)) {
                auto sink = m_sinks.find(request);
                // The start of the process does not count as silence of the share: with a SilentMs
                // of 5000, a question asked at 1000 of a worker ready at 4000 is due at 9000, not
                // at 6000.
                if (sink != m_sinks.end() && !sink->sent)
                    sink->heardMs = now;
                send(worker, request);
            }
            lookForSilence(worker);
            return;
        }
        qDebug().noquote() << QStringLiteral("E_1_The worker of the share at %1 is of another version (%2, not %3):"
                                             " the share is not read")
                                  .arg(QFile::decodeName(worker->point), values.value(0).toString())
                                  .arg(Version);
        failAll(worker, AskEnd::Broken, QStringLiteral("its worker is of another version"));
        // Not inside the channel's own signal.
        QMetaObject::invokeMethod(
            m_context, [channel = QPointer<FontFoldersChannel>(worker->channel)] {
                // Empty when the worker was ended, and its channel deleted, before this queued
                // call runs.
                if (channel)
                    channel->restart(QStringLiteral("of another version"));
            },
            Qt::QueuedConnection);
        return;
    }
    // Nothing is taken from a worker before it said it is ready.
    if (message.kind != FontFoldersChannel::Answer || !worker->ready)
        return;
    const qint64 request = values.value(0).toLongLong();
    const auto sink = m_sinks.find(request);
    // One whose asker has gone, or not this worker's.
    if (sink == m_sinks.end() || sink->point != worker->point || !sink->sent)
        return;
    // Puts off the moment at which the question counts as silent. The timer is left as it is;
    // lookForSilence() works out the new moment when it fires.
    sink->heardMs = m_clock.elapsed();
    Message answer;
    answer.kind = values.value(1).toInt();
    answer.values = values.value(2).toList();
    if (answer.kind == FontFoldersChannel::Done) {
        // Done before finish(): the end of a read may ask for the next one from within its
        // callback, which appends to asked and stops the idle timer again.
        worker->asked.removeOne(request);
        if (worker->asked.isEmpty() && worker->reads.isEmpty())
            worker->idle->start(IdleMs);
        finish(request, AskEnd::Done, QString());
        return;
    }
    // A copy, because the callback may remove its own sink while it runs, as onReadMessage() does
    // when too many bytes come.
    const Answered answered = sink->answered;
    answered(answer);
}

// Gives up on bounded questions that have heard nothing for SilentMs and sets the timer for the
// earliest moment left. With a SilentMs of 5000, a question asked at 1000 is looked at at 6000; if
// an answer came at 4000 it is now due at 9000, and the timer runs for 3000 more.
void ShareWorkers::lookForSilence(Worker *worker)
{
    const qint64 now = m_clock.elapsed();
    const bool starting = worker->channel->isRunning() && !worker->ready;
    if (starting && now - worker->startedMs >= ReadyMs) {
        const QString why = QStringLiteral("its worker did not say it was ready within %1 s").arg(ReadyMs / 1000);
        qDebug().noquote() << QStringLiteral("W_1_The worker of the share at %1 did not say it was ready within"
                                             " %2 s; it is ended and started again later")
                                  .arg(QFile::decodeName(worker->point))
                                  .arg(ReadyMs / 1000);
        failAll(worker, AskEnd::Silent, why);
        worker->channel->restart(QStringLiteral("not ready within %1 s").arg(ReadyMs / 1000));
        return;
    }
    // A worker still starting holds what is bounded no longer than a share
    // that does not answer would.
    qint64 next = starting ? worker->startedMs + ReadyMs : -1;
    QList<qint64> silent;
    for (qint64 request : qAsConst(worker->asked)) {
        const auto sink = m_sinks.constFind(request);
        if (sink == m_sinks.cend() || !sink->ask.bounded)
            continue;
        const qint64 due = sink->heardMs + SilentMs;
        if (due <= now)
            silent.append(request);
        else if (next < 0 || due < next)
            next = due;
    }
    // Gathered above and ended here, because the callbacks may change asked, which must not happen
    // while it is walked. A question that went meanwhile is passed over.
    for (qint64 request : qAsConst(silent)) {
        const auto sink = m_sinks.find(request);
        if (sink == m_sinks.end())
            continue;
        if (sink->ask.kind == FontFoldersChannel::Read) {
            // The read under way stays asked: its answer tells the share
            // answers again.
            sink->ask.bounded = false;
            onReadsSilent(worker);
            continue;
        }
        worker->asked.removeOne(request);
        if (sink->sent)
            worker->channel->send(FontFoldersChannel::Cancel, {request});
        finish(request, AskEnd::Silent,
               starting ? QStringLiteral("its worker did not say it was ready within %1 s").arg(SilentMs / 1000)
                        : QStringLiteral("it did not answer for %1 s").arg(SilentMs / 1000));
    }
    if (worker->asked.isEmpty() && worker->reads.isEmpty() && !worker->idle->isActive())
        worker->idle->start(IdleMs);
    // What was due has been dealt with and the rest lies after now, so the wait is longer than 0.
    if (next >= 0)
        worker->silence->start(int(next - now));
    else
        worker->silence->stop();
}

// Takes the sink out before calling it, so that ended runs once at most. A number without a sink
// gives an empty one, and nothing is called. Removing the number from the worker's asked is left
// to the caller.
void ShareWorkers::finish(qint64 request, AskEnd end, const QString &why)
{
    const Sink sink = m_sinks.take(request);
    if (sink.ended)
        sink.ended(end, why);
}

// Ends the questions the worker has been asked, but not the reads queued behind the current one:
// its onReadEnded() asks for the next. asked is emptied first, so a question added by a callback
// is not failed along with the rest.
void ShareWorkers::failAll(Worker *worker, AskEnd end, const QString &why)
{
    const QList<qint64> asked = std::exchange(worker->asked, {});
    for (qint64 request : asked)
        finish(request, end, why);
    worker->idle->start(IdleMs);
}

// Tells the questions and reads first, while the worker can still be found by its mount, then
// takes it out of the tables. The signals are disconnected before the delete, because their
// lambdas hold the bare pointer.
void ShareWorkers::endWorker(Worker *worker)
{
    failAll(worker, m_ended ? AskEnd::Stopped : AskEnd::Broken, QStringLiteral("its worker was ended"));
    failReads(worker, m_abandoned ? Outcome::Abandoned : Outcome::Unreadable);
    m_workers.remove(worker->point);
    {
        const std::lock_guard<std::mutex> locker(m_idsMutex);
        m_processIds.remove(worker->point);
        m_readyAtMs.remove(worker->point);
    }
    worker->channel->disconnect(m_context);
    worker->idle->disconnect(m_context);
    worker->silence->disconnect(m_context);
    worker->idle->stop();
    worker->silence->stop();
    // Left: one a share holds ends when it answers, reaped then.
    worker->channel->end();
    worker->channel->deleteLater();
    // Not deleted at once, because this function may be running inside the idle timer's own
    // signal.
    worker->idle->deleteLater();
    worker->silence->deleteLater();
    delete worker;
}

// Walks copies, because endWorker() and finish() take entries out of the tables. Sinks that are
// left once the workers have gone are told Stopped, so that their askers do not wait on.
void ShareWorkers::endAll()
{
    const QList<Worker *> workers = m_workers.values();
    for (Worker *worker : workers)
        endWorker(worker);
    const QList<qint64> left = m_sinks.keys();
    for (qint64 request : left)
        finish(request, AskEnd::Stopped, QString());
    m_kept.clear();
    m_keptOrder.clear();
    m_keptBytes = 0;
}

// The result is 0 for a mount that has no started worker. The table is a copy for other threads,
// filled by onStarted().
qint64 ShareWorkers::processId(const QByteArray &point)
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    return m_processIds.value(point);
}

// Gives the shorter of the caller's silence and the time since the worker was ready, so that a
// slow start is not taken for a silent share: 6000 ms with a worker ready for 1500 ms gives 1500.
// A worker that is not ready gives -1.
qint64 ShareWorkers::silenceOfShare(const QByteArray &point, qint64 silentMs)
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    const auto ready = m_readyAtMs.constFind(point);
    if (ready == m_readyAtMs.cend())
        return -1;
    return std::min(silentMs, m_clock.elapsed() - *ready);
}

// Counts the workers whose process has started, from the table under m_idsMutex: m_workers itself
// is for the workers' thread alone.
int ShareWorkers::workerCount()
{
    const std::lock_guard<std::mutex> locker(m_idsMutex);
    return m_processIds.size();
}

// The first call does the work, and from then on new questions are told Stopped. On the workers'
// thread endAll() is called directly, as a blocking call to one's own thread would never return.
// m_mutex is let go before the wait, so that callbacks over there can still take it.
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
    else if (thread->isRunning())
        QMetaObject::invokeMethod(context, [this] { endAll(); }, Qt::BlockingQueuedConnection);
}

// ---- the reads of font files

void ShareWorkers::request(const QString &path, qint64 maxBytes, Bytes bytes, const Done &done,
                           const std::function<void()> &silent)
{
    // A read refused here has its done called on the caller's thread, others on the workers'
    // thread. takeRead() looks at the flags again, since they may be set while the read is on its
    // way.
    if (m_abandoned || m_ended) {
        done(Outcome::Abandoned, File());
        return;
    }
    QObject *context = workersContext();
    if (!context) {
        done(Outcome::Unreadable, File());
        return;
    }
    PendingRead read;
    read.path = path;
    read.maxBytes = maxBytes;
    read.bytes = bytes;
    read.done = done;
    read.silent = silent;
    QMetaObject::invokeMethod(
        context, [this, read] { takeRead(read); }, Qt::QueuedConnection);
}

// Fails the font reads alone; questions from post() and ask() go on. A read under way stays asked
// of its worker, and the bytes it still brings are dropped because it is no longer in the queue.
void ShareWorkers::abandon()
{
    if (m_abandoned.exchange(true))
        return;
    QObject *context = madeContext();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [this] {
            for (Worker *worker : qAsConst(m_workers))
                failReads(worker, Outcome::Abandoned);
        },
        Qt::QueuedConnection);
}

// Admits a read to the queue of its share or refuses it at once. The one being read stays first in
// the queue until it is told, so it counts towards MaxQueuedReads.
void ShareWorkers::takeRead(PendingRead read)
{
    if (m_abandoned || m_ended) {
        read.done(Outcome::Abandoned, File());
        return;
    }
    // A path no longer on a share (unmounted meanwhile) is read by a worker
    // all the same: this thread reads nothing.
    const QByteArray point = OrvMountTable::recent().remoteReached(read.path).point;
    QString why;
    Worker *worker = workerFor(point, &why);
    if (!worker) {
        qDebug().noquote() << QStringLiteral("W_1_A font file on %1 is not read: %2")
                                  .arg(QFile::decodeName(point), why);
        read.done(Outcome::Unreadable, File());
        return;
    }
    // Nothing queues behind a share that stalls, nor without bound behind
    // one that is slow.
    if (worker->readsHeld || worker->reads.size() >= MaxQueuedReads) {
        read.done(Outcome::ShareSilent, File());
        return;
    }
    read.id = m_nextRead++;
    worker->reads.append(read);
    worker->idle->stop();
    sendNextRead(worker);
}

// Asks for the first queued read once the one before has been told and its question has ended.
// Going through take(), it comes under the same limits and the same watch for silence as other
// questions.
void ShareWorkers::sendNextRead(Worker *worker)
{
    if (worker->reading != 0 || worker->readAsked != 0 || worker->reads.isEmpty())
        return;
    const PendingRead &next = worker->reads.first();
    // Only fonts are kept: a file as stored is read whole each time.
    const Kept kept = next.bytes == Bytes::OfFont ? m_kept.value(next.path) : Kept();
    worker->reading = next.id;
    worker->bytes.clear();
    const QByteArray point = worker->point;
    const qint64 request = m_nextRequest++;
    // Set before take(), which may end the question at once: onReadEnded() accepts only the number
    // in readAsked, and would otherwise leave the read untold.
    worker->readAsked = request;
    Sink sink;
    sink.point = point;
    sink.answered = [this, point, request](const Message &message) { onReadMessage(point, request, message); };
    sink.ended = [this, point, request](AskEnd end, const QString &) { onReadEnded(point, request, end); };
    Ask ask;
    ask.point = point;
    ask.kind = FontFoldersChannel::Read;
    // Where no copy is kept the stamp is empty, and answerRead() then sends the file whole.
    ask.values = {next.id, next.path, next.maxBytes, kept.stamp, next.bytes == Bytes::AsStored};
    ask.bounded = true;
    take(request, ask, sink);
}

// Gathers the parts of the read under way. An answer to its question lifts the hold, even when its
// asker was told ShareSilent already.
void ShareWorkers::onReadMessage(const QByteArray &point, qint64 request, const Message &message)
{
    Worker *worker = m_workers.value(point);
    if (!worker || worker->readAsked != request)
        return;
    if (worker->readsHeld) {
        worker->readsHeld = false;
        qDebug().noquote() << "M_1_The share at" << QFile::decodeName(worker->point)
                           << "answers again: its font files are read";
        // Judged again from now on.
        const auto sink = m_sinks.find(request);
        if (sink != m_sinks.end())
            sink->ask.bounded = true;
    }
    const QVariantList &values = message.values;
    switch (message.kind) {
    case FontFoldersChannel::ReadPart: {
        if (values.value(0).toLongLong() != worker->reading)
            return;
        // Parts of a read whose asker was told already are not kept.
        if (worker->reads.isEmpty() || worker->reads.first().id != worker->reading)
            return;
        worker->bytes += values.value(1).toByteArray();
        if (worker->bytes.size() > worker->reads.first().maxBytes) {
            qDebug().noquote() << "E_1_The worker of the share at" << QFile::decodeName(worker->point)
                               << "sent more than was asked; the read fails";
            // Cleared by hand instead of through finish(), since onReadEnded() is called directly
            // below. What the worker still sends for this number then finds no sink.
            worker->asked.removeOne(request);
            if (const Sink sink = m_sinks.take(request); sink.sent)
                worker->channel->send(FontFoldersChannel::Cancel, {request});
            onReadEnded(point, request, AskEnd::Broken);
        }
        break;
    }
    case FontFoldersChannel::ReadDone:
        onReadDone(worker, values);
        break;
    default:
        break;
    }
}

// Closes the question and lets the next read go. After ReadDone reading is -1, so a read that
// onReadDone() put back in front is not failed here but asked for by sendNextRead().
void ShareWorkers::onReadEnded(const QByteArray &point, qint64 request, AskEnd end)
{
    Worker *worker = m_workers.value(point);
    if (!worker || worker->readAsked != request)
        return;
    // Done comes after ReadDone, which has told the read: one ended
    // without it failed, also where the worker said Done (it broke its
    // protocol, and asking it again would ask for good).
    const qint64 id = std::exchange(worker->reading, 0);
    worker->readAsked = 0;
    worker->bytes.clear();
    if (!worker->reads.isEmpty() && worker->reads.first().id == id) {
        const Outcome outcome = end == AskEnd::Silent ? Outcome::ShareSilent
            : end == AskEnd::Stopped                  ? Outcome::Abandoned
                                                      : Outcome::Unreadable;
        if (end == AskEnd::Done)
            qDebug().noquote() << "E_1_The worker of the share at" << QFile::decodeName(worker->point)
                               << "ended a read without its outcome; the read fails";
        worker->reads.takeFirst().done(outcome, File());
    }
    sendNextRead(worker);
    if (worker->asked.isEmpty() && worker->reads.isEmpty())
        worker->idle->start(IdleMs);
}

// Tells the read its outcome, if its asker still waits; otherwise the gathered bytes are let go
// with this call.
void ShareWorkers::onReadDone(Worker *worker, const QVariantList &values)
{
    if (values.value(0).toLongLong() != worker->reading)
        return;
    const QByteArray bytes = std::exchange(worker->bytes, QByteArray());
    if (!worker->reads.isEmpty() && worker->reads.first().id == worker->reading) {
        PendingRead read = worker->reads.takeFirst();
        const int outcome = values.value(1).toInt();
        const QByteArray stamp = values.value(5).toByteArray();
        const auto kept = m_kept.constFind(read.path);
        if (outcome == Read) {
            File file;
            file.bytes = bytes;
            file.modified = values.value(3).toLongLong();
            file.mode = values.value(4).toUInt();
            if (read.bytes == Bytes::OfFont)
                keep(read.path, stamp, file);
            read.done(Outcome::Read, file);
        } else if (outcome == Unchanged && kept != m_kept.cend() && kept->stamp == stamp) {
            // Copied before keep(), which removes the entry that kept points to and puts the file
            // in again as the newest.
            const File file = kept->file;
            keep(read.path, stamp, file);
            read.done(Outcome::Read, file);
        } else if (outcome == Unchanged) {
            // The copy went meanwhile: read whole, next.
            read.id = m_nextRead++;
            // Without this entry the next question carries no stamp, so the worker cannot answer
            // Unchanged a second time.
            m_kept.remove(read.path);
            worker->reads.prepend(read);
        } else {
            read.done(Outcome::Unreadable, File());
        }
    }
    // The question's Done follows, and the next read goes then.
    worker->reading = -1;
}

// Refuses the share's reads until it answers. lookForSilence() has lifted the bound of the open
// question before calling this, so that question stays asked, and its next answer is what ends the
// hold.
void ShareWorkers::onReadsSilent(Worker *worker)
{
    if (worker->readsHeld)
        return;
    worker->readsHeld = true;
    qDebug().noquote() << QStringLiteral("W_1_The share at %1 did not answer for %2 s: its font files are not read "
                                         "until it answers again")
                              .arg(QFile::decodeName(worker->point))
                              .arg(SilentMs / 1000);
    // The read under way waits on where its asker wants it to.
    PendingRead reading;
    // Taken out so that failReads() does not tell it, and put back below into the emptied queue,
    // where it is first again and its parts are kept. Without a silent callback it is told
    // ShareSilent like the rest.
    if (!worker->reads.isEmpty() && worker->reads.first().id == worker->reading && worker->reads.first().silent)
        reading = worker->reads.takeFirst();
    failReads(worker, Outcome::ShareSilent);
    if (reading.id != 0) {
        reading.silent();
        worker->reads.append(reading);
    }
}

void ShareWorkers::failReads(Worker *worker, Outcome outcome)
{
    // Emptied before the callbacks run, so that no read is told twice.
    const QList<PendingRead> reads = std::exchange(worker->reads, {});
    for (const PendingRead &read : reads)
        read.done(outcome, File());
}

// Keeps the file as the newest and drops the oldest ones beyond KeptBytes. Bytes of an older copy
// are taken off first, or they would be counted twice. If the bound were 64 MiB, 60 kept and 10
// more would make 70, and dropping an oldest of 8 would leave 62.
void ShareWorkers::keep(const QString &path, const QByteArray &stamp, const File &file)
{
    if (m_kept.contains(path)) {
        m_keptBytes -= m_kept.value(path).file.bytes.size();
        m_kept.remove(path);
        m_keptOrder.removeOne(path);
    }
    // Only what has a stamp to be checked by, and leaves room for others.
    if (stamp.isEmpty() || file.bytes.size() > KeptBytes / 4)
        return;
    m_kept.insert(path, Kept{stamp, file});
    m_keptOrder.append(path);
    m_keptBytes += file.bytes.size();
    while (m_keptBytes > KeptBytes && !m_keptOrder.isEmpty()) {
        const QString oldest = m_keptOrder.takeFirst();
        m_keptBytes -= m_kept.value(oldest).file.bytes.size();
        m_kept.remove(oldest);
    }
}

// Answers one Read in the worker process: the parts in order, then ReadDone with the outcome. When
// the stamp held is still the file's, ReadDone goes alone and the contents are not read.
void ShareWorkers::answerRead(const QVariantList &values)
{
    const QVariant request = values.value(0);
    const QString path = values.value(1).toString();
    const qint64 maxBytes = values.value(2).toLongLong();
    const QByteArray held = values.value(3).toByteArray();
    const Bytes bytes = values.value(4).toBool() ? Bytes::AsStored : Bytes::OfFont;
    const QString name = OrvShareFileReader::fileRead(path, bytes);
    // Taken before the contents are read: a file that changes during the read is sent with its
    // older stamp, which will not match at the next Read, so the file is sent again.
    const QByteArray stamp = name.isEmpty() ? QByteArray() : FileStamp::of(name).toBytes();
    if (!held.isEmpty() && stamp == held) {
        FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Unchanged, 0, 0, 0, stamp});
        return;
    }
    File file;
    int error = 0;
    // A read of a large file on a slow share takes minutes: an empty part,
    // at most once a second, tells the service that the share answers.
    std::mutex told;
    QElapsedTimer sinceTold;
    sinceTold.start();
    const qint64 answering = FontFoldersChannel::answering();
    const auto progress = [&told, &sinceTold, &request, answering] {
        // Covers the look at the time and the restart together, so that two calls at once cannot
        // both send. With a ReadProgressMs of 1000, calls at 400, 900 and 1100 ms send one part,
        // at the last of them.
        const std::lock_guard<std::mutex> locker(told);
        if (sinceTold.elapsed() < ReadProgressMs)
            return;
        sinceTold.restart();
        FontFoldersChannel::answerAs(answering);
        // An empty part adds nothing to the bytes gathered by the service, but as an answer it
        // renews heardMs there.
        FontFoldersChannel::tell(FontFoldersChannel::ReadPart, {request, QByteArray()});
    };
    if (!OrvShareFileReader::readHere(path, maxBytes, &file, &error, bytes, progress)) {
        FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Unreadable, error, 0, 0, QByteArray()});
        return;
    }
    // An empty file sends no part from here. If a part cannot be told, the rest is given up,
    // ReadDone included.
    for (int at = 0; at < file.bytes.size(); at += PartBytes) {
        if (!FontFoldersChannel::tell(FontFoldersChannel::ReadPart, {request, file.bytes.mid(at, PartBytes)}))
            return;
    }
    FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Read, 0, file.modified, file.mode, stamp});
}

} // namespace systemfm
} // namespace orvane

/*
 * Reads font files on shares by asking each share's worker, and tells the askers the outcome. A
 * request passes to a thread of its own, where take() queues it with the worker of its mount and
 * sendNext() asks for one read at a time; the parts gather in the worker's entry until ReadDone
 * lets the next one go. A worker that brings nothing for SilentMs is held, and requests for it are
 * refused until a message comes. The workers' entries and the kept files are touched on that
 * thread alone, so they need no lock; m_mutex guards the thread and its context.
 */
#include "sharereadworkers.h"

#include "filestamp.h"
#include "orvmounttable.h"
#include "shareworkers.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace orvane {
namespace systemfm {

ShareReadWorkers::ShareReadWorkers() = default;

// The blocking call empties the reader on its own thread, so the destructor must run on another
// one or it would wait for itself. m_mutex is held throughout; a callback that asks for another
// read meanwhile finds m_abandoned set and never reaches the lock.
ShareReadWorkers::~ShareReadWorkers()
{
    abandon();
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_thread)
        return;
    // Nothing on that thread waits for a share: it ends at once.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            endAll();
            // Forgotten before it is deleted: until then ShareWorkers may hand answers to the
            // context from its own thread.
            ShareWorkers::forget(m_context);
            delete m_context;
            m_context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

// Only packs the read and queues it to the reader's thread, which is made with the first request.
// done runs on that thread, except after abandon(), when it runs here before request() returns.
void ShareReadWorkers::request(const QString &path, qint64 maxBytes, const Done &done,
                               const std::function<void()> &silent)
{
    if (m_abandoned) {
        done(Outcome::Abandoned, File());
        return;
    }
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("share reads"));
        m_context = new QObject;
        m_context->moveToThread(m_thread);
        m_thread->start();
    }
    Pending pending;
    pending.path = path;
    pending.maxBytes = maxBytes;
    pending.done = done;
    pending.silent = silent;
    QMetaObject::invokeMethod(
        m_context, [this, pending] { take(pending); }, Qt::QueuedConnection);
}

void ShareReadWorkers::abandon()
{
    if (m_abandoned.exchange(true))
        return;
    const std::lock_guard<std::mutex> locker(m_mutex);
    if (m_context)
        QMetaObject::invokeMethod(m_context, [this] { endAll(); }, Qt::QueuedConnection);
}

// Admits a read or refuses it at once. The read under way stays first in the queue until it is
// told, so with MaxQueued at 16 there is room for 15 behind it.
void ShareReadWorkers::take(Pending pending)
{
    if (m_abandoned) {
        pending.done(Outcome::Abandoned, File());
        return;
    }
    // A path no longer on a share (unmounted meanwhile) is read by a worker
    // all the same: this thread reads nothing.
    Worker *worker = workerFor(OrvMountTable::recent().remoteReached(pending.path).point);
    if (!worker) {
        pending.done(Outcome::Unreadable, File());
        return;
    }
    // Nothing queues behind a share that stalls, nor without bound behind
    // one that is slow.
    if (worker->held || worker->queue.size() >= MaxQueued) {
        pending.done(Outcome::ShareSilent, File());
        return;
    }
    pending.id = m_nextId++;
    worker->queue.append(pending);
    sendNext(worker);
}

// Finds the worker of a mount or makes one. At MaxWorkers, one with nothing queued or sent gives
// up its place; when there is none, the result is null and the caller must tell the read.
ShareReadWorkers::Worker *ShareReadWorkers::workerFor(const QByteArray &point)
{
    if (Worker *worker = m_workers.value(point))
        return worker;
    if (m_workers.size() >= MaxWorkers) {
        Worker *idle = nullptr;
        for (Worker *worker : qAsConst(m_workers)) {
            if (worker->queue.isEmpty() && worker->sent == 0 && !worker->held)
                idle = worker;
        }
        if (!idle) {
            qDebug().noquote() << QStringLiteral("W_1_%1 shares are being read already; a font file on %2 is not read")
                                      .arg(MaxWorkers)
                                      .arg(QFile::decodeName(point));
            return nullptr;
        }
        endWorker(idle);
    }
    auto *worker = new Worker;
    worker->point = point;
    worker->silence = new QTimer(m_context);
    worker->silence->setSingleShot(true);
    QObject::connect(worker->silence, &QTimer::timeout, m_context, [this, worker] { onSilent(worker); });
    m_workers.insert(point, worker);
    return worker;
}

void ShareReadWorkers::sendNext(Worker *worker)
{
    if (worker->sent != 0 || worker->queue.isEmpty())
        return;
    const Pending &next = worker->queue.first();
    const Kept kept = m_kept.value(next.path);
    worker->sent = next.id;
    worker->bytes.clear();
    const QByteArray point = worker->point;
    // The callbacks carry the mount and the read's number, not the worker: when one runs, the
    // worker may be deleted or busy with another read, and looking both up shows it.
    const qint64 id = next.id;
    // Heard on this thread, until this reader has gone.
    worker->asked = ShareWorkers::instance()->post(
        {point, FontFoldersChannel::Read, {next.id, next.path, next.maxBytes, kept.stamp}}, m_context,
        [this, point, id](const FontFoldersChannel::Message &message) { onMessage(point, id, message); },
        [this, point, id](ShareWorkers::AskEnd end, const QString &) {
            onEnded(point, id, end == ShareWorkers::AskEnd::Done);
        });
    worker->heard.start();
    worker->silence->start(SilentMs);
}

// A message for the read under way lifts the hold, even when its asker was told ShareSilent
// already: that read stays sent for this purpose.
void ShareReadWorkers::onMessage(const QByteArray &point, qint64 id, const FontFoldersChannel::Message &message)
{
    Worker *worker = m_workers.value(point);
    if (!worker || worker->sent != id)
        return;
    if (worker->held) {
        worker->held = false;
        qDebug().noquote() << "M_1_The share at" << QFile::decodeName(worker->point)
                           << "answers again: its font files are read";
    }
    const QVariantList &values = message.values;
    switch (message.kind) {
    case FontFoldersChannel::ReadPart: {
        if (values.value(0).toLongLong() != worker->sent)
            return;
        worker->heard.start();
        worker->silence->start(SilentMs);
        // Parts of a read whose asker was told already are not kept.
        if (worker->queue.isEmpty() || worker->queue.first().id != worker->sent)
            return;
        worker->bytes += values.value(1).toByteArray();
        if (worker->bytes.size() > worker->queue.first().maxBytes) {
            qDebug().noquote() << "E_1_The worker of the share at" << QFile::decodeName(worker->point)
                               << "sent more than was asked; the read fails";
            ShareWorkers::instance()->cancel(std::exchange(worker->asked, 0));
            onEnded(point, id, false);
        }
        break;
    }
    case FontFoldersChannel::ReadDone:
        onDone(worker, values);
        break;
    default:
        break;
    }
}

// After a normal read, onDone() has cleared sent or given it the next read's number, so the end of
// the old question fails the check of the number and changes nothing.
void ShareReadWorkers::onEnded(const QByteArray &point, qint64 id, bool done)
{
    Worker *worker = m_workers.value(point);
    if (!worker || worker->sent != id)
        return;
    // Done comes after ReadDone, which has told the read: one ended
    // without it failed.
    worker->silence->stop();
    worker->sent = 0;
    worker->asked = 0;
    worker->bytes.clear();
    if (!done && !worker->queue.isEmpty() && worker->queue.first().id == id)
        worker->queue.takeFirst().done(Outcome::Unreadable, File());
    sendNext(worker);
}

void ShareReadWorkers::onDone(Worker *worker, const QVariantList &values)
{
    if (values.value(0).toLongLong() != worker->sent)
        return;
    worker->silence->stop();
    worker->sent = 0;
    worker->asked = 0;
    const QByteArray bytes = std::exchange(worker->bytes, QByteArray());
    if (!worker->queue.isEmpty() && worker->queue.first().id == values.value(0).toLongLong()) {
        Pending pending = worker->queue.takeFirst();
        const int outcome = values.value(1).toInt();
        const QByteArray stamp = values.value(5).toByteArray();
        const auto kept = m_kept.constFind(pending.path);
        if (outcome == Read) {
            File file;
            file.bytes = bytes;
            file.modified = values.value(3).toLongLong();
            file.mode = values.value(4).toUInt();
            keep(pending.path, stamp, file);
            pending.done(Outcome::Read, file);
        } else if (outcome == Unchanged && kept != m_kept.cend() && kept->stamp == stamp) {
            // Copied first: keep() removes the entry that kept points to before it puts the file
            // in as the newest.
            const File file = kept->file;
            keep(pending.path, stamp, file);
            pending.done(Outcome::Read, file);
        } else if (outcome == Unchanged) {
            // The copy went meanwhile: read whole.
            pending.id = m_nextId++;
            // With the entry gone, the next question carries no stamp and the worker cannot answer
            // Unchanged again.
            m_kept.remove(pending.path);
            worker->queue.prepend(pending);
        } else {
            pending.done(Outcome::Unreadable, File());
        }
    }
    sendNext(worker);
}

// Judges the silence when the timer runs out. After 5000 ms without a part, a worker that has been
// ready for 1800 ms gives a silence of 1800, and the timer runs for the other 3200. One that is
// not ready gives -1, and the whole SilentMs starts again.
void ShareReadWorkers::onSilent(Worker *worker)
{
    if (worker->sent == 0 || worker->held)
        return;
    // Counted again from the worker's start when it came within the wait.
    const qint64 silent = ShareWorkers::instance()->silenceOfShare(worker->point, worker->heard.elapsed());
    if (silent < SilentMs) {
        worker->silence->start(int(SilentMs - std::max<qint64>(silent, 0)));
        return;
    }
    worker->held = true;
    qDebug().noquote() << QStringLiteral("W_1_The share at %1 did not answer for %2 s: its font files are not read "
                                         "until it answers again")
                              .arg(QFile::decodeName(worker->point))
                              .arg(SilentMs / 1000);
    // The read under way waits on where its asker wants it to.
    Pending reading;
    // Taken out so that fail() does not tell it; it goes back in below as the first of an empty
    // queue, where its parts are looked for.
    if (!worker->queue.isEmpty() && worker->queue.first().id == worker->sent && worker->queue.first().silent)
        reading = worker->queue.takeFirst();
    fail(worker, Outcome::ShareSilent);
    if (reading.id != 0) {
        reading.silent();
        worker->queue.append(reading);
    }
}

void ShareReadWorkers::fail(Worker *worker, Outcome outcome)
{
    // Emptied before the first callback runs, so that no read is told twice.
    const QList<Pending> queue = std::exchange(worker->queue, {});
    for (const Pending &pending : queue)
        pending.done(outcome, File());
}

// Ends this reader's use of the worker. The timer is disconnected before the delete, because its
// lambda holds the bare pointer.
void ShareReadWorkers::endWorker(Worker *worker)
{
    fail(worker, m_abandoned ? Outcome::Abandoned : Outcome::Unreadable);
    if (worker->asked != 0)
        ShareWorkers::instance()->cancel(worker->asked);
    m_workers.remove(worker->point);
    worker->silence->disconnect(m_context);
    worker->silence->stop();
    worker->silence->deleteLater();
    delete worker;
}

// Puts the file in as the newest and drops the oldest ones until KeptBytes are not exceeded: 60
// MiB kept and 10 more make 70, and dropping an oldest of 8 leaves 62. A file over 16 MiB, a
// quarter of the bound, is not kept, and its older copy goes too.
void ShareReadWorkers::keep(const QString &path, const QByteArray &stamp, const File &file)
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

void ShareReadWorkers::endAll()
{
    const QList<Worker *> workers = m_workers.values();
    for (Worker *worker : workers)
        endWorker(worker);
    m_kept.clear();
    m_keptOrder.clear();
    m_keptBytes = 0;
}

// Sends the parts in order and ReadDone last: a file of 2.5 MiB goes as 1, 1 and 0.5 MiB, an empty
// one as ReadDone alone.
void ShareReadWorkers::answerRead(const QVariantList &values)
{
    const QVariant request = values.value(0);
    const QString path = values.value(1).toString();
    const qint64 maxBytes = values.value(2).toLongLong();
    const QByteArray held = values.value(3).toByteArray();
    const QString name = OrvShareFileReader::fileRead(path);
    // Taken before the bytes are read: a file that changes during the read is sent with its older
    // stamp, which will not match at the next Read.
    const QByteArray stamp = name.isEmpty() ? QByteArray() : FileStamp::of(name).toBytes();
    if (!held.isEmpty() && stamp == held) {
        FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Unchanged, 0, 0, 0, stamp});
        return;
    }
    File file;
    int error = 0;
    if (!OrvShareFileReader::readHere(path, maxBytes, &file, &error)) {
        FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Unreadable, error, 0, 0, QByteArray()});
        return;
    }
    for (int at = 0; at < file.bytes.size(); at += PartBytes) {
        if (!FontFoldersChannel::tell(FontFoldersChannel::ReadPart, {request, file.bytes.mid(at, PartBytes)}))
            return;
    }
    FontFoldersChannel::tell(FontFoldersChannel::ReadDone, {request, Read, 0, file.modified, file.mode, stamp});
}

} // namespace systemfm
} // namespace orvane

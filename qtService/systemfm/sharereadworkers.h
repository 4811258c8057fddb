#pragma once

#include "fontfolderschannel.h"
#include "orvsharefilereader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QObject;
class QThread;
class QTimer;

namespace orvane {
namespace systemfm {

// The service's reads of font files on shares (the window's, the previews',
// the characters', an export's), asked of each share's worker
// (ShareWorkers), which reads file after file for as long as the service
// needs it. The reads are told and heard on a thread of their own, which
// never touches a share: no thread of the service waits for one beyond the
// bound of a read (SilentMs).
//
// A Read {request, path, maximum bytes, stamp held} carries the stamp
// (FileStamp::toBytes()) of the copy the service keeps of that file, empty
// for none; the next Read of a share goes once the one before is done. The
// worker answers ReadPart {request, bytes}: the file's bytes in order, at
// most PartBytes each, at most the maximum in all; then ReadDone {request,
// outcome, errno, modified s, mode, stamp}: outcome Read (the parts were the
// whole file, stamp its stamp before it was read), Unchanged (the stamp held
// is the file's now: no parts) or Unreadable (errno says why).
//
// Bounds: MaxQueued reads wait for a mount, one at a time is read; a mount
// whose worker brings nothing for SilentMs while it reads is told not to
// answer: its waiting reads and every later one are told ShareSilent at
// once until the worker answers again, so nothing queues behind a stall;
// the read under way too, unless its asker waits on (the window, told). The
// service keeps the last files read, KeptBytes in all, and has them read
// again only when their stamp changed.
class ShareReadWorkers : public OrvShareFileReader
{
public:
    static constexpr int PartBytes = 1 << 20;
    static constexpr int MaxQueued = 16;
    static constexpr int MaxWorkers = 8;
    static constexpr int SilentMs = 5000;
    static constexpr qint64 KeptBytes = qint64(64) << 20;
    // ReadDone's outcomes.
    enum ReadOutcome { Read = 0, Unchanged = 1, Unreadable = 2 };

    ShareReadWorkers();
    // Reads under way are told Abandoned.
    ~ShareReadWorkers() override;

    // The worker's side: answers one Read of the service's.
    static void answerRead(const QVariantList &values);

protected:
    void request(const QString &path, qint64 maxBytes, const Done &done,
                 const std::function<void()> &silent) override;
    void abandon() override;

private:
    struct Pending {
        qint64 id = 0;
        QString path;
        qint64 maxBytes = 0;
        Done done;
        // Told when the share holds this read past the bound, which then
        // waits on; without, the read is told ShareSilent.
        std::function<void()> silent;
    };
    struct Worker {
        QByteArray point;
        QTimer *silence = nullptr;
        // The first is read (sent) or next.
        QList<Pending> queue;
        // The request the worker reads now (0: none), the worker's number
        // for it, and its bytes so far.
        qint64 sent = 0;
        qint64 asked = 0;
        QByteArray bytes;
        bool held = false;
        // Since the read under way was sent or last brought a part.
        QElapsedTimer heard;
    };
    struct Kept {
        QByteArray stamp;
        File file;
    };

    // On the thread of the children.
    void take(Pending pending);
    Worker *workerFor(const QByteArray &point);
    void sendNext(Worker *worker);
    void onMessage(const QByteArray &point, qint64 asked, const FontFoldersChannel::Message &message);
    void onEnded(const QByteArray &point, qint64 asked, bool done);
    void onDone(Worker *worker, const QVariantList &values);
    void onSilent(Worker *worker);
    void fail(Worker *worker, Outcome outcome);
    void endWorker(Worker *worker);
    void keep(const QString &path, const QByteArray &stamp, const File &file);
    void endAll();

    std::mutex m_mutex;
    QThread *m_thread = nullptr;
    // Lives in m_thread: the children, their timers and the kept files are
    // its own.
    QObject *m_context = nullptr;
    std::atomic<bool> m_abandoned{false};
    QHash<QByteArray, Worker *> m_workers;
    qint64 m_nextId = 1;
    QHash<QString, Kept> m_kept;
    QList<QString> m_keptOrder;
    qint64 m_keptBytes = 0;
};

} // namespace systemfm
} // namespace orvane

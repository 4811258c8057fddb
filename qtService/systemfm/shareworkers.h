#pragma once

#include "fontfolderschannel.h"
#include "orvsharefilereader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <mutex>

class QObject;
class QThread;
class QTimer;

namespace orvane {
namespace systemfm {

// One worker per share: a persistent child (orvfontconfigcache --share
// <mount>) that does what the service asks of the files on that mount, as
// a file manager keeps one worker per remote host. Every share on one mount,
// and a path that leads into it through links, goes to the same worker; a
// new question to a share starts no process. The workers are told and
// heard on a thread of their own, which never touches a share, and each
// asker waits for its answers on its own terms (a bound, a stop).
//
// The worker holds its share's lock (ShareLock) for its life: a worker an
// earlier start left to a stalled share keeps this start from making a
// second one there, and what is asked meanwhile ends Silent at once.
//
// The messages, framed as every child's (FontFoldersChannel), version 2:
//   worker -> service  ShareReady {version}, once, first. Nothing is asked
//                      of a worker before it; one that does not say it
//                      within ReadyMs of its start is ended, and one of
//                      another version too; what was asked of it ends
//                      Silent or Broken, and it is started again after a
//                      growing pause (FontFoldersChannel). Meanwhile a
//                      bounded question ends Silent after SilentMs.
//   service -> worker  Request {request, kind, values}: one question, of
//                      a kind below. request is the service's number for it,
//                      never 0.
//   worker -> service  Answer {request, kind, values}: one answer, and last
//                      Answer {request, Done, {}}.
//   service -> worker  Cancel {request}: the asker has gone; a question not
//                      begun is dropped, one under way is finished unheard.
// The questions, and the answers to each:
//   Find {maximum depth, paths, whether the paths name files alone}:
//       Found, Refused (FindFontFilesCommand);
//   Look {paths, whether names are listed}: Looked; ReadContents {paths}:
//       ContentsRead (LibraryFileLooks);
//   Read {request, path, maximum bytes, stamp held, as stored}: ReadPart,
//       ReadDone (the reads of font files, below);
//   Open {paths}: Opened (NewFontFileCheck);
//   Round {top folders, folders made anew}: RoundBegun, RoundDone
//       (FontconfigShareRounds);
//   Watch {the picture's count and folders, the shares, whether new, the
//       watch limit, our own folders}: Watched, then for as long as it is
//       kept Folders, UpdateWanted, ChangeHeard, Settled, FolderFailed and
//       Alive (FontFoldersProcess). A newer Watch ends it with Done, also
//       one not begun yet, at once: the service hears each Watch until its
//       Done, as the worker goes on with the same look at its folders.
// The worker answers reads on one thread, opens on another, walks (finds
// and looks) on a third and rounds on a fourth, each one question at a time
// in the order asked, so that a long walk holds no font the window waits
// for; the Watch has a thread of its own with an event loop. Each thread
// takes the name of the work it does ("orvane read", "orvane open",
// "orvane find", "orvane look", "orvane round", "orvane folders").
//
// The reads of font files on shares (the window's, the previews', the
// characters', an export's) are the service's OrvShareFileReader: a Read
// carries the stamp (FileStamp::toBytes()) of the copy the service keeps of
// that file, empty for none, and whether a .pfm is read as stored rather
// than as the outlines beside it (OrvShareFileReader::Bytes); the next Read
// of a share goes once the one before is done. The worker answers ReadPart
// {request, bytes}: the file's bytes in order, at most PartBytes each, at
// most the maximum in all (an empty part, at most every ReadProgressMs while
// the file is read, tells that the share answers its calls); then ReadDone
// {request, outcome, errno, modified s, mode, stamp}: outcome Read (the parts
// were the whole file, stamp its stamp before it was read), Unchanged (the
// stamp held is the file's now: no parts) or Unreadable (errno says why).
// MaxQueuedReads reads wait for a share; the service keeps the last fonts
// read, KeptBytes in all, and has them read again only when their stamp
// changed.
//
// A share does not answer when its worker brings nothing for SilentMs on a
// question that is bounded (a read, the library's looks), counted from the
// later of the question, the worker's ready and its last word on it; it is
// judged here alone, by one timer per worker. The question then ends Silent;
// a share's reads waiting and every later one are told ShareSilent at once
// until the worker answers again, so nothing queues behind a stall, the
// read under way too unless its asker waits on (the window, told). The
// other questions (walks, opens, rounds, the watch) are slow, not stuck, and
// wait for as long as the share takes, until their asker stops.
//
// Bounds: at most MaxWorkers workers, one idle for IdleMs ends; at most
// MaxAsks questions wait on one worker, and past that a question ends
// Silent at once; frames and the workers' logs are bounded as every
// child's.
class ShareWorkers : public OrvShareFileReader
{
public:
    using AskEnd = FontFoldersChannel::AskEnd;
    using Message = FontFoldersChannel::Message;

    static constexpr int Version = 2;
    static constexpr int MaxWorkers = 8;
    static constexpr int MaxAsks = 32;
    static constexpr int IdleMs = 60000;
    // How often ask() looks whether it is stopped.
    static constexpr int StopLookMs = 100;
    // The one bound of a share that does not answer; a worker still
    // starting holds a bounded question no longer.
    static constexpr int SilentMs = 5000;
    // The bound of a worker's ShareReady: a start on a loaded machine takes
    // seconds, and what waits for it meanwhile is bounded by SilentMs.
    static constexpr int ReadyMs = 20000;
    static constexpr int PartBytes = 1 << 20;
    static constexpr int ReadProgressMs = 1000;
    static constexpr int MaxQueuedReads = 16;
    static constexpr qint64 KeptBytes = qint64(64) << 20;
    // ReadDone's outcomes.
    enum ReadOutcome { Read = 0, Unchanged = 1, Unreadable = 2 };

    struct Ask {
        // The share's mount point, as the mount table names it.
        QByteArray point;
        FontFoldersChannel::Kind kind = FontFoldersChannel::Find;
        QVariantList values;
        // Ended Silent when the share does not answer (SilentMs).
        bool bounded = false;
    };
    using Answered = std::function<void(const Message &)>;
    using Ended = std::function<void(AskEnd end, const QString &why)>;

    // The process's workers, made at their first use and ended with the
    // application.
    static ShareWorkers *instance();

    ShareWorkers();
    // Reads under way are told Abandoned; ends every worker without
    // waiting (end()).
    ~ShareWorkers() override;

    // Asks the share's worker; from any thread. Each answer goes to
    // answered, then ended once (Done or why not), both called on the
    // workers' thread, where they must not wait. Returns the number of the
    // question, for cancel().
    qint64 post(const Ask &ask, const Answered &answered, const Ended &ended);
    // The same, both told on the thread of context, until forget(context),
    // which its owner calls before context goes.
    qint64 post(const Ask &ask, QObject *context, const Answered &answered, const Ended &ended);
    static void forget(QObject *context);
    // The asker has gone: nothing more of that question is told.
    void cancel(qint64 request);
    // Ends the worker of the mount point (one waiting on a named pipe
    // there, which never answers): its questions end Broken, and the next
    // one starts a new worker.
    void endWorkerOf(const QByteArray &point);

    // Asks each share's worker and tells every answer to answered on the
    // calling thread until each has said Done. stopped is asked before each
    // wait and each answer, and end() stops it too. Done when every
    // question was answered in full; error tells why one was not.
    AskEnd ask(const QList<Ask> &asks, const Answered &answered, const std::function<bool()> &stopped,
               QString *error = nullptr);

    // The worker's process for the mount point (0: none runs), and how
    // many run; for tests and the log.
    qint64 processId(const QByteArray &point);
    int workerCount();
    // How much of silentMs, a time without a word from the worker of the
    // mount point, was its share's own silence; from any thread. Until the
    // worker says it is ready (which is bounded by SilentMs) none was (-1),
    // and from then on only the time since it said so counts.
    qint64 silenceOfShare(const QByteArray &point, qint64 silentMs);

    // Ends every worker without waiting for it: one a share holds ends when
    // the share answers, and is reaped then. Whatever is asked later ends
    // Stopped at once.
    void end();

    // The worker's side: answers one Read of the service's.
    static void answerRead(const QVariantList &values);

protected:
    void request(const QString &path, qint64 maxBytes, Bytes bytes, const Done &done,
                 const std::function<void()> &silent) override;
    void abandon() override;

private:
    struct Sink {
        QByteArray point;
        Answered answered;
        Ended ended;
        // On the workers' thread: the question, whether it went to the
        // worker, and when it was asked or last heard of (m_clock, ms).
        Ask ask;
        bool sent = false;
        qint64 heardMs = 0;
    };
    struct PendingRead {
        qint64 id = 0;
        QString path;
        qint64 maxBytes = 0;
        Bytes bytes = Bytes::OfFont;
        Done done;
        // Told when the share holds this read past the bound, which then
        // waits on; without, the read is told ShareSilent.
        std::function<void()> silent;
    };
    struct Worker {
        QByteArray point;
        FontFoldersChannel *channel = nullptr;
        QTimer *idle = nullptr;
        // The one judge of its share's silence and of its ShareReady.
        QTimer *silence = nullptr;
        // Why it may not start now (a worker an earlier start left).
        QString heldWhy;
        QList<qint64> asked;
        // Its process said ShareReady; when it started (m_clock, ms).
        bool ready = false;
        qint64 startedMs = 0;
        // The reads: the first is read (reading) or next; the question of
        // the one under way (0: none) and its bytes so far; whether the
        // share was told not to answer.
        QList<PendingRead> reads;
        qint64 reading = 0;
        qint64 readAsked = 0;
        QByteArray bytes;
        bool readsHeld = false;
    };
    struct Kept {
        QByteArray stamp;
        File file;
    };

    // The workers' thread's object, made with the thread at first use.
    QObject *workersContext();
    // The same once made, null before: nothing there to tell.
    QObject *madeContext();
    // On the workers' thread.
    void take(qint64 request, const Ask &ask, Sink sink);
    void send(Worker *worker, qint64 request);
    Worker *workerFor(const QByteArray &point, QString *why);
    void onStarted(Worker *worker);
    void onMessage(Worker *worker, const Message &message);
    void lookForSilence(Worker *worker);
    void finish(qint64 request, AskEnd end, const QString &why);
    void failAll(Worker *worker, AskEnd end, const QString &why);
    void endWorker(Worker *worker);
    void endAll();
    void takeRead(PendingRead read);
    void sendNextRead(Worker *worker);
    void onReadMessage(const QByteArray &point, qint64 request, const Message &message);
    void onReadEnded(const QByteArray &point, qint64 request, AskEnd end);
    void onReadDone(Worker *worker, const QVariantList &values);
    void onReadsSilent(Worker *worker);
    void failReads(Worker *worker, Outcome outcome);
    void keep(const QString &path, const QByteArray &stamp, const File &file);

    std::mutex m_mutex;
    QThread *m_thread = nullptr;
    // Lives in m_thread, with the workers' channels and timers.
    QObject *m_context = nullptr;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<qint64> m_nextRequest{1};
    QHash<QByteArray, Worker *> m_workers;
    QHash<qint64, Sink> m_sinks;
    // The workers' processes as their thread last saw them, and when those
    // that said they are ready said so (m_clock, ms).
    std::mutex m_idsMutex;
    QHash<QByteArray, qint64> m_processIds;
    QHash<QByteArray, qint64> m_readyAtMs;
    QElapsedTimer m_clock;
    // On the workers' thread: the files read last.
    qint64 m_nextRead = 1;
    QHash<QString, Kept> m_kept;
    QList<QString> m_keptOrder;
    qint64 m_keptBytes = 0;
};

} // namespace systemfm
} // namespace orvane

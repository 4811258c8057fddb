#pragma once

#include "fontfolderschannel.h"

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
//   worker -> service  ShareReady {version}, once, first. A worker of
//                      another version is ended, and what was asked of it
//                      ends Broken.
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
//   Read {request, path, maximum bytes, stamp held}: ReadPart, ReadDone
//       (ShareReadWorkers);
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
// Bounds: at most MaxWorkers workers, one idle for IdleMs ends; at most
// MaxAsks questions wait on one worker, and past that a question ends
// Silent at once; frames are bounded as every child's.
class ShareWorkers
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

    struct Ask {
        // The share's mount point, as the mount table names it.
        QByteArray point;
        FontFoldersChannel::Kind kind = FontFoldersChannel::Find;
        QVariantList values;
    };
    using Answered = std::function<void(const Message &)>;
    using Ended = std::function<void(AskEnd end, const QString &why)>;

    // The process's workers, made at their first use and ended with the
    // application.
    static ShareWorkers *instance();

    ShareWorkers();
    // Ends every worker without waiting (end()).
    ~ShareWorkers();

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
    // wait and each answer. With silentMs, workers that tell nothing for
    // that long are given up (a slow share still answers). Done when every
    // question was answered in full; error tells why one was not.
    AskEnd ask(const QList<Ask> &asks, const Answered &answered, const std::function<bool()> &stopped,
               int silentMs = 0, QString *error = nullptr);

    // The worker's process for the mount point (0: none runs), and how
    // many run; for tests and the log.
    qint64 processId(const QByteArray &point);
    int workerCount();
    // How much of silentMs, a time without a word from the worker of the
    // mount point, was its share's own silence; from any thread. A start on
    // a loaded machine (seconds) is no share that does not answer: until the
    // worker says it is ready, for at most StartingMs, none was (-1), and
    // from then on only the time since it said so counts.
    qint64 silenceOfShare(const QByteArray &point, qint64 silentMs);
    static constexpr int StartingMs = 30000;

    // Ends every worker without waiting for it: one a share holds ends when
    // the share answers, and is reaped then. Whatever is asked later ends
    // Stopped at once.
    void end();

private:
    struct Sink {
        QByteArray point;
        Answered answered;
        Ended ended;
    };
    struct Worker {
        QByteArray point;
        FontFoldersChannel *channel = nullptr;
        QTimer *idle = nullptr;
        // Why it may not start now (a worker an earlier start left).
        QString heldWhy;
        QList<qint64> asked;
    };

    // The workers' thread's object, made with the thread at first use.
    QObject *workersContext();
    // On the workers' thread.
    void take(qint64 request, const Ask &ask, const Sink &sink);
    Worker *workerFor(const QByteArray &point, QString *why);
    void onMessage(Worker *worker, const Message &message);
    void finish(qint64 request, AskEnd end, const QString &why);
    void failAll(Worker *worker, AskEnd end, const QString &why);
    void endWorker(Worker *worker);
    void endAll();

    std::mutex m_mutex;
    QThread *m_thread = nullptr;
    // Lives in m_thread, with the workers' channels and timers.
    QObject *m_context = nullptr;
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_nextRequest{1};
    QHash<QByteArray, Worker *> m_workers;
    QHash<qint64, Sink> m_sinks;
    // The workers' processes as their thread last saw them, and when those
    // that said they are ready said so (m_clock, ms).
    std::mutex m_idsMutex;
    QHash<QByteArray, qint64> m_processIds;
    QHash<QByteArray, qint64> m_readyAtMs;
    QElapsedTimer m_clock;
};

} // namespace systemfm
} // namespace orvane

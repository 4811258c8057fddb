#pragma once

#include "filestamp.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVector>

#include <functional>

class OrvSpawnedProcess;

namespace orvane {
namespace systemfm {

// The one way the service leaves work on font folders and files to a child
// (orvfontconfigcache in one of its modes): a read from a mount that stalls
// cannot be interrupted, not even by SIGKILL, and a thread so held keeps
// its whole process from ending, where a child so held is left to the mount
// at the end, ends when the mount answers and holds nothing a next start
// needs. Messages go both ways on the child's standard input and output,
// each a kind and its values, framed by its length. A child that ends
// before its time is started again after a growing wait (started() then
// asks its owner for what it must know again), which goes back to its first
// length once a child has answered something. What a child says is outside
// input: a frame larger than its kind needs ends it, and its log is relayed
// within a bound of lines and of their length.
//
// Lives in the thread that makes it, which needs an event loop.
class FontFoldersChannel : public QObject
{
    Q_OBJECT

public:
    enum Kind : qint32 {
        // To the folders child.
        Watch = 1, // count of the picture, valid, font folders, configuration files and folders, rescan s, started ms,
        // the child's shares, whether the child is new beside others
        WatchLimit, // limit
        // From the folders child.
        Watched = 100, // count of the picture watched, watched folders, polled folders
        Folders, // watched folders, polled folders
        UpdateWanted,
        ChangeHeard, // folder, name, whether a picture is wanted
        Settled, // files left alone, per folder the time of its newest file, the files' stamps
        FolderFailed, // folder, errno (0: it answers again)
        // None. Once every AliveMs while its event loop runs, and as its looks
        // come back from the file system, at most once a second: a child of a
        // share that tells nothing for FontFoldersProcess::SilentMs is held
        // by it.
        Alive,
        // To the child that opens new fonts, and its answer.
        Open = 200, // paths
        Opened, // taken paths, dropped paths, their stamps as opened
        // To the child that walks the files and folders chosen for the
        // scanner, and its answers.
        Find = 300, // maximum depth, paths, whether the paths name files alone
        Found, // path, count of its faces, its stamp
        Refused, // path, reason, its stamp
        Done,
        // To the child that reads the library's files on a share for the
        // check of the library, and its answers (then Done).
        Look = 500, // paths, whether the names as listed are told
        Looked, // path, exists, stamp, the name as its folder lists it
        ReadContents, // paths
        ContentsRead, // path, hash, count of faces
        // To a share's worker, asked of its reader of font files (in a
        // Request), and its answers (ShareWorkers, which tells them in
        // full).
        Read = 601, // request, path, maximum bytes, stamp of the copy held
        ReadPart, // request, bytes
        ReadDone, // request, outcome, errno, modified s, mode, stamp
        // The envelope of a share's worker (ShareWorkers, which tells the
        // whole exchange).
        ShareReady = 700, // version
        Request, // request, kind, values
        Answer, // request, kind, values
        Cancel, // request
        // To a share's worker, asked of its reader of fontconfig's caches
        // (in a Request), and its answers (FontconfigShareRounds).
        Round = 800, // the share's top folders, the folders made anew
        RoundBegun, // a thread that reads, told by each of them
        RoundDone, // whether every cache was made, the picture's bytes
        RoundFolder, // a folder whose cache was made, the bytes of its picture alone
        // From any child: a message of its log, told in the service's.
        Log = 400 // QtMsgType, text
    };

    struct Message {
        qint32 kind = 0;
        QVariantList values;
    };

    // How what was asked of a share's worker ended (ShareWorkers).
    enum class AskEnd { Done, NotStarted, Stopped, Silent, Broken };

    // For orvfontconfigcache with the arguments (its mode first).
    explicit FontFoldersChannel(const QStringList &arguments, QObject *parent = nullptr);
    ~FontFoldersChannel() override;

    // Starts the child; started() comes before this returns. While heldBy
    // (when set) tells why the child may not start (a share it is to work
    // on is held by another), it is not started, held() is told once, and
    // it is looked at again every HeldLookMs.
    void start();
    void setHeldBy(const std::function<QString()> &heldBy) { m_heldBy = heldBy; }

    // Queued for the child; dropped while none runs. The queue is bounded:
    // a child that does not read (a share holds it) is given the newest
    // Watch and WatchLimit alone, which stand for those before them, and
    // past MaxQueuedBytes the oldest messages are dropped.
    void send(Kind kind, const QVariantList &values = QVariantList());
    // Waits up to ms for messages and tells them; false when none came.
    bool waitForMessages(int ms);
    bool isRunning() const { return m_child != nullptr; }
    // Whether the child ended before its time and waits to start again.
    bool isPausing() const { return !m_child && !m_ended && !m_held && m_restartTimer.isActive(); }
    // Ends the child as one that ended before its time (it misbehaved):
    // without waiting for it, and started again after the pause.
    void restart(const QString &why);
    // Whether the last child could not even be started (its program
    // missing, the user's limit of processes).
    bool wasNotStarted() const { return m_notStarted; }
    qint64 processId() const;
    // Ends the child without waiting for it; nothing is told afterwards.
    void end();

    // The child's side: tells each message from the service to the handler
    // until the service closes its end, and returns the exit code.
    static int serve(const std::function<void(const Message &)> &handler);
    // The child's side: writes a message to the service, waiting for the
    // pipe if it must; false when the service has gone (and the event loop
    // is told to end). From any thread.
    static bool tell(Kind kind, const QVariantList &values = QVariantList());
    // The child's side: what this thread tells from now on answers the
    // request (0: none), in an Answer; its log is not.
    static void answerAs(qint64 request);
    // The request this thread answers (0: none).
    static qint64 answering();

    // Where the child's program is: beside the program as installed, on
    // PATH otherwise.
    static QString childProgram();

    // The child's side: its log goes to the service's, as Log messages.
    static void forwardLog();
    // The service's side: logs a Log message as the child's own; false for
    // a message of another kind.
    static bool relayLog(const Message &message);

    static QByteArray frame(Kind kind, const QVariantList &values = QVariantList());
    // Stamps of files as a message carries them: the service takes those of
    // files on shares from the children that looked at them.
    static QVariantMap fromStamps(const QHash<QString, FileStamp> &stamps);
    static QHash<QString, FileStamp> toStamps(const QVariant &value);
    // Takes the whole messages at the front of buffer; false when a frame
    // is broken (the other end is not ours).
    static bool take(QByteArray *buffer, QVector<Message> *messages);
    // The largest frame of the kind that begins at frame, as far as the
    // bytes available tell it.
    static quint32 frameBound(const char *frame, int available);

    // A frame larger than its kind needs is broken: a picture of a share
    // of about 100,000 fonts at most, a part of a file's bytes (ReadPart,
    // in an Answer) a part and its envelope, a line of a child's log a few
    // pages.
    static constexpr quint32 MaxFrame = 64 * 1024 * 1024;
    static constexpr quint32 MaxPartFrame = 2 * 1024 * 1024;
    static constexpr quint32 MaxLogFrame = 64 * 1024;
    // The most of a child's log relayed: lines in each LogWindowMs, and the
    // characters of each.
    static constexpr int MaxLogLines = 50;
    static constexpr int LogWindowMs = 10000;
    static constexpr int MaxLogLineChars = 2000;
    // The most a channel keeps for a child that does not read.
    static constexpr int MaxQueuedBytes = 8 * 1024 * 1024;
    // How long a child that ended before its time waits to start again, at
    // first and at most.
    static constexpr int RestartMs = 1000;
    static constexpr int MaxRestartMs = 60000;
    // How often a child that waits for nothing tells it is alive.
    static constexpr int AliveMs = 2000;
    // How often a child kept from starting looks again.
    static constexpr int HeldLookMs = 2000;

signals:
    // A child started (again): what it must know is sent now.
    void started();
    void received(const FontFoldersChannel::Message &message);
    // The child ended before its time, or could not be started.
    void endedEarly(const QString &why);
    // The child is kept from starting, for why heldBy told.
    void held(const QString &why);

private:
    void readMessages();
    void onEnded(const QString &why);
    void pauseAfterEnd(const QString &why);
    // Logs a Log message within the bound of lines.
    void relay(const Message &message);
    // Hands the child the next message once it has taken the last.
    void feed();

    const QStringList m_arguments;
    OrvSpawnedProcess *m_child = nullptr;
    QByteArray m_buffer;
    struct Queued {
        qint32 kind;
        QByteArray frame;
    };
    QList<Queued> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_feeding = false;
    bool m_toldDropped = false;
    // A child of the channel: moved with it to another thread.
    QTimer m_restartTimer;
    int m_restartMs = RestartMs;
    bool m_ended = false;
    bool m_notStarted = false;
    std::function<QString()> m_heldBy;
    bool m_held = false;
    // The lines of the child's log relayed in this window, and those left out.
    QElapsedTimer m_logWindow;
    int m_logLines = 0;
    int m_logLeftOut = 0;
};

} // namespace systemfm
} // namespace orvane

#pragma once

#include "fontconfigchildprobe.h"

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <functional>

class OrvSpawnedProcess;

namespace orvane {
namespace systemfm {

// The font folders read on their own, each by the child of a round that was
// found waiting for it: for the reply of a network or FUSE mount (slow, not
// stuck), or for fontconfig's lock of the folder's cache, which another
// program of the user keeps while it reads the folder. Each child goes on
// however long it takes, and rounds leave its folder out meanwhile. The log
// and the control centre hear once which folder is slow, once more if it
// stops answering altogether, and once when it was read whole. A lock wait
// is ended once the lock is let go: the other program has just made the
// cache the child would make once more.
//
// In the reader's thread; folders() from any.
class FontconfigSlowReads : public QObject
{
    Q_OBJECT

public:
    // stopped tells that the reader ends: nothing more is told.
    explicit FontconfigSlowReads(const std::function<bool()> &stopped, QObject *parent = nullptr);
    ~FontconfigSlowReads() override;

    // The child goes on reading the folder on its own. probe holds what
    // was seen of it so far; startedMs is when it began.
    // lock: it waits for fontconfig's lock of the folder's cache, which
    // holder (a program, as the kernel names it) keeps.
    void take(const QString &folder, OrvSpawnedProcess *child, const FontconfigChildProbe &probe, qint64 nowMs,
              qint64 startedMs, bool lock = false, const QString &holder = QString());
    // Looks at every read: a lock let go, or a mount that stopped answering.
    void probe(qint64 nowMs);
    // Ends every read without waiting (one held by a mount ends when the
    // mount answers); nothing is told afterwards.
    void endAll();

    bool isEmpty() const { return m_reads.isEmpty(); }
    bool contains(const QString &folder) const { return m_reads.contains(folder); }
    // The folders read on their own now; from any thread.
    QStringList folders() const;
    // Whether a read of the folder that ended began after the write: the
    // cache it made has it.
    bool wasReadWholeSince(const QString &folder, qint64 writtenMs) const;

    // Tells others that look at the folder's mount (the check of the
    // library's files) that it does not answer, for forMs; 0: it answers.
    static void markSilent(const QString &folder, int forMs);

    // How long a read may show no sign of work before the folder is told as
    // not answering: one read of a slow share may wait for several of its
    // replies.
    static constexpr int StalledMs = 300000;
    // A read is told slow once it works again after a wait for its file
    // system (on a busy machine it may work before it reaches it), or has waited
    // this long: a share that answers nothing at all is told so first, by
    // the worker that looks at its folders (FontFoldersProcess::SilentMs),
    // not as slow.
    static constexpr int SlowTellMs = 25000;
    // What a slow read waited for, for the debug log.
    static QString slowDetail(const QString &program, qint64 waitedMs, const FontconfigChildProbe &probe);

signals:
    // A folder turned slow, stopped answering or was read whole (a state of
    // FontFolderNotices), with what was seen.
    void folderNotice(const QString &folder, int state, const QString &detail, qint64 waitedSinceMs,
                      qint64 callMs = 0);
    // A read ended; normal: it read the folder whole, and writes made
    // before startedMs are in its cache.
    void readEnded(const QString &folder, bool normal, qint64 startedMs);

private:
    struct Read {
        OrvSpawnedProcess *child = nullptr;
        FontconfigChildProbe probe;
        qint64 sinceMs = 0;
        // When the child began: it read the folder whole after that.
        qint64 startedMs = 0;
        // Seen waiting for its file system: work after that is an answer.
        bool waited = false;
        bool toldSlow = false;
        bool toldStalled = false;
        // It waits for another program's lock of the folder's cache, not
        // for the folder's file system.
        bool lock = false;
        QString holder;
        // Ended once the lock was let go.
        bool letGo = false;
    };

    void onFinished(const QString &folder, bool normal);
    void updateFolders();

    const std::function<bool()> m_stopped;
    QMap<QString, Read> m_reads;
    // Per folder read whole, when that read began.
    QHash<QString, qint64> m_readWholeSinceMs;
    mutable QMutex m_mutex;
    // Under the mutex: the keys of m_reads.
    QStringList m_folders;
};

} // namespace systemfm
} // namespace orvane

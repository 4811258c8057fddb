#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane {
namespace systemfm {

// Judges a fontconfig child (fc-cache, orvfontconfigcache) by what it does,
// from /proc alone, without touching the folders it reads: a folder on a
// mount that does not answer would hold the judge as it holds the child.
//  - Working: CPU time, reads, or runnable (on a busy machine a working scan
//    may wait for the processor a long time).
//  - WaitsForPipe: it opened or reads a named pipe that no one writes, which
//    never answers; the child is ended.
//  - WaitsForMount: it has shown no sign of work for MountQuietMs and waits
//    for the reply of a network or FUSE file system, or in a call on a path
//    on one. That is slow, not stuck: the child goes on, and is judged by
//    what it does when the mount answers.
//  - WaitsForLock: it has shown no sign of work for MountQuietMs and waits
//    for the lock of a folder's fontconfig cache, which another program
//    holds while it reads that folder (fc-list beside a slow share). That is
//    waiting, not stuck: the child goes on once the lock is let go.
//  - Held: no sign of work for StallMs, on a local file system.
// Used in the reader's thread.
class FontconfigChildProbe
{
public:
    enum Verdict { Working, WaitsForPipe, WaitsForMount, WaitsForLock, Held };

    // How long a child may show no sign of work before it counts as
    // waiting.
    static constexpr int StallMs = 10000;
    // How long a child that waits for a mount may show no sign of work
    // before its folder counts as slow: the other folders wait no longer.
    static constexpr int MountQuietMs = 2000;

    // A new child, looked at from nowMs on.
    void reset(qint64 nowMs);
    // The child, or with thread that thread of it alone (a share's worker
    // reads a share's caches on one of its threads).
    Verdict look(qint64 pid, qint64 nowMs, qint64 thread = 0);
    // How long it has shown no sign of work.
    qint64 quietMs(qint64 nowMs) const { return nowMs - m_quietSinceMs; }
    // How long the quiet that the last sign of work ended lasted: a wait
    // that came back, as long as the call it waited in, to a look or so.
    qint64 lastQuietMs() const { return m_lastQuietMs; }
    // Where it waited at the last look, as the kernel names it ("0" or
    // empty when it did not say).
    QByteArray waitChannel() const { return m_waitChannel; }
    // " (waiting in ...)" when the kernel named the place, else empty.
    QString waitText() const;

    // The folders a process has open: fontconfig keeps the one it scans
    // open while it reads its files. Told from the open flags.
    static QStringList openFolders(qint64 pid);
    // The entries of a folder that are no regular file, folder or link to
    // one: a named pipe, a socket, a device, which fontconfig would open as
    // a font and wait on.
    static QStringList specialFiles(const QString &folder);
    // Whether any of the files is still a pipe or other file that never
    // answers a read.
    static bool pipesRemain(const QStringList &files);
    // The mount point the path lies under, from the mount table alone
    // (nothing on the mount is looked at), with its file system's type.
    static QString mountPointOf(const QString &path, QByteArray *type = nullptr);
    // The path of the call on the file system the process waits in (a stat
    // or an open of a folder on a mount that does not answer, which leaves
    // no folder open), read from /proc and the process's memory; empty when
    // it waits in no such call or it cannot be told. A single-threaded
    // child of ours, or the thread of it.
    static QString waitedPath(qint64 pid, qint64 thread = 0);
    // Whether a thread of the process waits for a file lock.
    static bool waitsForLock(qint64 pid);
    // The fontconfig cache file a process has open for writing, which is the
    // one whose lock it takes or waits for; empty when none.
    static QString openCacheFile(qint64 pid);
    // Who holds a lock of the file, as "name (pid)", and its pid, from the
    // kernel's table of locks; empty (and 0) when nobody does or it cannot
    // be told.
    static QString lockHolder(const QString &file, qint64 *holderPid = nullptr);

private:
    QByteArray m_counters;
    QByteArray m_waitChannel;
    qint64 m_quietSinceMs = 0;
    qint64 m_lastQuietMs = 0;
};

} // namespace systemfm
} // namespace orvane

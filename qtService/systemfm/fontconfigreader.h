#pragma once

#include "fontconfigchildprobe.h"
#include "fontconfigpicture.h"
#include "fontconfigsharerounds.h"
#include "fontconfigslowreads.h"
#include "fontfoldernotices.h"

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class OrvSpawnedProcess;

namespace orvane {
namespace systemfm {

// Reads fontconfig's picture of the active fonts. In the service it works in
// a thread of its own, off the one that answers requests, signals and the
// window: one read at a time, and wishes that come meanwhile make one more
// read, the newest winning. fontconfig scans a changed folder whole, which
// takes many seconds for thousands of fonts on a busy machine; that scan
// runs in fc-cache, a child the reader's end stops at once, and the read in
// this process follows only once it finds every folder's cache valid.
//
// The child holds the lock of the cache it writes, which every other
// fontconfig program of the user waits for; a file that never answers a
// read (a named pipe) would hold it for good. So the child is watched
// (FontconfigChildProbe): one that waits for a pipe, or shows no sign of
// work on a local file system for its StallMs, is ended and logged with the
// folder it was in. A scan that works, however slowly, is never ended. The
// round ends without the fonts, as a read here would be held in turn; no
// scan starts while the pipe stays, and the change that takes it away
// starts the next one: the round after a pipe (and each wish while it
// stays) tells the folders and configuration alone, so that a folder made
// with the pipe in it is watched too.
//
// A child that waits for fontconfig's lock of a folder's cache waits for
// another program of the user that reads that folder (fc-list beside a slow
// share): it is waiting, not stuck, and is set aside as a slow folder's read
// is, below; once the lock is let go it is ended, since it would only read
// again what the other program has just read, and the next round reads the
// cache that program made. A child that is ended all the same leaves what
// its round was to read to a later round, which comes by itself: no change
// is dropped.
//
// A child that waits for the reply of a network or FUSE mount is slow, not
// stuck: it is left to read that folder on its own, however long it takes,
// and the round goes on without the folder (orvfontconfigcache, which can
// leave folders out, makes the other caches, and the picture keeps what
// was last known of the slow folder's fonts), so that fonts in every other
// folder keep arriving. When that child ends, the folder is read again with
// the others. The log and the control centre say once which folder is slow,
// and once more if it stops answering altogether. Where fc-cache is
// missing, orvfontconfigcache, beside the program or on PATH, stands in for
// it: a scan in this process could not be ended. Nor does this process
// read a folder whose cache is not valid: a picture that needs a scan (the
// first one, or one taken while changes keep coming) is read by
// orvfontconfigcache as a child, watched the same way, and handed over on
// its output.
//
// A share's folders (those on a network or FUSE mount, or reached through
// a link to one, and a share mounted in a font folder) are in no round of
// the local folders: each share's caches are made by a child of its own,
// one round at a time (FontconfigShareRounds), and a picture takes a
// share's fonts from what its last round found (kept from an earlier run
// until then), without a look at the share. So a share of many slow folders costs one child and
// one reading of each folder, a share that stalls holds neither the local
// folders nor another share, and the start takes what the caches know
// without waiting for any share.
class FontconfigReader : public QObject
{
    Q_OBJECT

public:
    // The link folders of permanent and temporary activations; operations
    // tells the count of activations and removals, from any thread.
    FontconfigReader(const QString &managedFolder, const QString &temporaryFolder,
                     const std::function<quint64()> &operations);
    ~FontconfigReader() override;

    // Folders whose fontconfig cache is to be made anew, each with when the
    // newest write that asks for it was made (ms since the epoch).
    using Rebuilds = QMap<QString, qint64>;
    // Adds to rebuilds, keeping the newest write of each folder.
    static void addRebuilds(Rebuilds *rebuilds, const Rebuilds &added);

    // Asks for a new picture; the folders named have their fontconfig cache
    // made anew first (a file in them was written in place, which leaves
    // the cache looking valid), unless a read of the folder that began
    // after the write made it already. From any thread.
    void request(const Rebuilds &rebuild = Rebuilds());

    // Ends the children under way without waiting for them (one held by a
    // mount ends when the mount answers); no picture follows. In the
    // reader's thread.
    Q_INVOKABLE void stop();
    // From any thread: no more rounds start, and a thread waiting for a
    // picture is let go.
    void requestStop();

    // The folders read on their own for now, because their file system
    // answers slowly or not at all; from any thread.
    QStringList slowFolders() const;
    // What a read in the reader's own thread leaves out: the slow folders,
    // and the folders fontconfig reads on shares or leading into one and
    // the shares mounted in its folders (`shares`, their mount points): a
    // look at a share that stalls cannot be interrupted, and a thread so
    // held keeps the service from ending. Those wait for the child.
    QStringList foldersLeftOut(QStringList *shares = nullptr) const;

    // One read in the calling thread; with cachesOnly none (invalid, with
    // the folders and configuration alone) unless every folder's cache is
    // valid, otherwise fontconfig scans what changed. Nothing on a share is
    // read (foldersLeftOut()).
    FontconfigPicture read(bool cachesOnly) const;

    // A picture at once, from any thread but the reader's: read by a child
    // from the caches when every one is valid, otherwise after a scan, and
    // waited for. This thread reads no folder: one on a mount that does not
    // answer would hold it for good. Invalid (the folders and configuration
    // alone, or nothing) when the children were held; the picture then
    // comes with the change that frees them. Invalid too when it is not
    // read within boundMs: it comes by pictureRead() once it is.
    FontconfigPicture waitForPicture(int boundMs);

    // How often the child is looked at, and how long it may show no sign
    // of work before it counts as held.
    static constexpr int ProbeMs = 200;
    // How often what a share's round under way has found comes with a
    // picture: its fonts reach the scanner folder by folder.
    static constexpr int ShareProgressMs = 2000;
    // When the round of a child that was ended is read again: after the
    // first, then twice as long each time it is ended again, up to the
    // last.
    static constexpr int RetryFirstMs = 2000;
    static constexpr int RetryLastMs = 120000;

    // How many times the caches are brought up to date while wishes keep
    // coming before a picture is taken all the same.
    static constexpr int MaxRounds = 2;

signals:
    // Also an invalid picture, with the folders and configuration alone,
    // when a pipe held the scan.
    void pictureRead(const orvane::systemfm::FontconfigPicture &picture);
    // A folder read on its own turned slow, stopped answering or was read
    // whole (a state of FontFolderNotices), with what was seen.
    void folderNotice(const QString &folder, int state, const QString &detail, qint64 waitedSinceMs,
                      qint64 callMs = 0);

private:
    // What a child reads for a picture, and what follows.
    enum PictureRead {
        NoPicture,
        // The caches alone, for a thread that waits: where one is not valid
        // a round makes them first.
        QuickPicture,
        // The caches alone once a round made them: where one is still not
        // valid (a folder still changing), they are made again or scanned
        // with the picture.
        CachesPicture,
        // The folders and configuration, with the fonts only where every
        // cache is valid.
        FoldersPicture,
        // What is not valid scanned, then the picture.
        ScanPicture,
    };

    void run();
    // By value: the caller may hand over the list being replaced.
    void startCache(Rebuilds rebuild);
    // A picture read by a child; in this process only when no program of
    // ours can be started.
    void startPicture(PictureRead what);
    void onPicture(PictureRead what, const FontconfigPicture &picture);
    void finishPicture(const FontconfigPicture &picture);
    void startChild(const QString &program, const QStringList &arguments);
    // normal: it ended by itself, with 0.
    void onCacheFinished(bool normal);
    void finishRound();
    void probeChild();
    void endHeldChild(const QString &why, bool pipe);
    // The child waits for the mount of the folder: it goes on reading it on
    // its own, and the round goes on without it.
    // lock: it waits for fontconfig's lock of the folder's cache, which
    // holder (a program, as the kernel names it) keeps.
    void setAside(const QString &folder, qint64 nowMs, bool lock = false, const QString &holder = QString());
    // The folder fontconfig keeps the cache file for, among those it is
    // known to read; empty when none matches.
    QString folderOfCache(const QString &cacheFile) const;
    // The font folders known, from the last picture and the configuration.
    QStringList knownFolders() const;
    // The innermost known font folder that is or holds the path; empty when
    // none does.
    QString folderHolding(const QString &path) const;
    // A later round reads what the ended child's round was to.
    void retryLater();
    void onSlowReadEnded(const QString &folder, bool normal, qint64 startedMs);
    void keepProbing();
    // The user is told once of each share a read in this thread left out.
    void tellLeftOut(const QStringList &shares);
    // What was last known of the skipped folders' fonts, put into a picture
    // read without them.
    void carryOver(FontconfigPicture *picture, const QStringList &skipped) const;
    // The shares the font folders known reach, each (its mount point) with
    // its top folders; from the mount table, nothing on a share looked at.
    QMap<QString, QStringList> shares() const;
    static QStringList foldersOf(const QMap<QString, QStringList> &shares);
    // Hands the folders to make anew that lie on shares to their rounds,
    // and has a share seen for the first time read once.
    void roundShares();
    void onShareRoundEnded();
    // What the shares' rounds found, into a picture read without them.
    void addSharePictures(FontconfigPicture *picture) const;

    const QString m_managedFolder;
    const QString m_temporaryFolder;
    const std::function<quint64()> m_operations;

    mutable QMutex m_mutex;
    quint64 m_wanted = 0;
    Rebuilds m_rebuild;
    // Under the mutex: the last picture, which tells what is known of the
    // slow folders' fonts.
    FontconfigPicture m_lastPicture;
    std::atomic<bool> m_stopped{false};
    // Under the mutex: a change was heard since the shares' last rounds.
    bool m_sharesWanted = false;

    // In the reader's thread only.
    quint64 m_round = 0;
    quint64 m_done = 0;
    int m_rounds = 0;
    bool m_noCacheProgram = false;
    bool m_noFallbackProgram = false;
    // The shares left out of reads in this thread, each told once.
    QSet<QString> m_toldSharesLeftOut;
    // The folders the child under way makes anew.
    Rebuilds m_pendingRebuild;
    OrvSpawnedProcess *m_child = nullptr;
    qint64 m_childStartedMs = 0;
    // What the child under way reads; what was counted when it began.
    PictureRead m_pictureChild = NoPicture;
    quint64 m_pictureOperations = 0;
    qint64 m_pictureStartedMs = 0;
    // A thread waits for the picture: it takes it, nobody else is told.
    // Under the mutex, with the first look, at the caches alone.
    bool m_pictureWanted = false;
    bool m_quickWanted = false;
    bool m_pictureDone = false;
    FontconfigPicture m_waitedPicture;
    QWaitCondition m_pictureTaken;
    QTimer m_probe;
    FontconfigChildProbe m_childProbe;
    bool m_held = false;
    // The slow folders, left out of every round.
    FontconfigSlowReads *m_slowReads = nullptr;
    // The shares' own rounds, and the shares read once since they were
    // seen.
    FontconfigShareRounds *m_shareRounds = nullptr;
    QSet<QString> m_sharesRead;
    // The pipes that held the last child: no scan starts while they stay.
    QStringList m_heldPipes;
    // What a share's round under way has found so far comes with a picture
    // at most this often.
    QTimer m_shareProgress;
    // The round of an ended child is read again by this.
    QTimer m_retry;
    int m_retryMs = RetryFirstMs;
    // The cache of a lock wait whose folder could not be told: not looked
    // for again.
    QString m_untoldCache;
};

} // namespace systemfm
} // namespace orvane


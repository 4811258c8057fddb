#pragma once

#include "filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

namespace orvane {
namespace systemfm {

// Watches folders through inotify: entries made, removed and moved, and the
// files in them written, so that a file written in pieces is heard while it
// is written, not only when it appears. A folder the system gives no watch
// for (past fs.inotify.max_user_watches, or without inotify at all), or
// one on a file system whose changes a watch does not see (network and FUSE
// file systems, changed by others than the local kernel), is polled
// instead: its own times every PollMs tell whether names came or went, and
// its files' times, looked at every FileRescans rescan intervals, tell a
// file written in place (a stat of every file: the slow part of a look). Every other folder's times are compared at the rescan interval too,
// as fontconfig itself does, for a change no watch told. A folder whose
// file system answers with an error (a share whose server fails, one whose
// daemon died) stays and is looked at every PollMs until it answers; then
// it is read whole, its watch made anew (a share mounted again is another
// file system), and each of its files told as written.
// Lives in the thread that makes it, which needs an event loop.
class FontFolderWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int PollMs = 4000;
    // fontconfig's rescan interval when its configuration names none.
    static constexpr int DefaultRescanS = 30;
    static constexpr int FileRescans = 4;

    // What a change did, as flags.
    enum Change {
        // Entries made, removed or moved, or the folder itself: the
        // folder's time moves.
        EntriesChanged = 1,
        // A file's content or time may have changed, which the folder's own
        // time does not show.
        ContentWritten = 2
    };

    explicit FontFolderWatcher(QObject *parent = nullptr);
    ~FontFolderWatcher() override;

    // The folders to watch from now on, those that matter most first: when
    // the system's watches run short, a folder takes the watch of one later
    // in the list. The watches of others end.
    void setFolders(const QStringList &folders);
    QStringList folders() const;
    // The folders polled for want of a watch or because a watch does not
    // see their changes.
    QStringList polledFolders() const;

    // The interval of the look at every folder's times (and, every
    // FileRescans of them, at the files of polled folders); 0 or less for
    // DefaultRescanS.
    void setRescanInterval(int seconds);
    int rescanInterval() const { return m_rescanS; }

    // Takes no more than this many watches, as if the system allowed no
    // more; lets tests reach the limit without changing the system's.
    void setWatchLimit(int limit);
    // Looks at polled folders this often in place of PollMs; lets tests
    // follow a share's outage in moments.
    void setPollInterval(int ms);

    // Whether a watch sees every change of the folder's entries: not on a
    // network or FUSE file system, where others change them.
    static bool watchSeesChanges(const QString &folder);

signals:
    // Something changed in the folder: name is the entry, empty when the
    // folder itself changed or a look found it different; changes are flags
    // of Change.
    void changed(const QString &folder, const QString &name, int changes);
    // The folder's file system answered a look with the error (errno), or
    // answers again (0); once per change.
    void folderFailed(const QString &folder, int error);
    // A look at a folder came back from its file system, whatever it found.
    void lookedAt();

private:
    struct Folder {
        int watch = -1;
        // On a file system a watch does not see.
        bool unseen = false;
        // The folder's own stamp, without its change time: a folder's
        // entries change its modification time.
        FileStamp times;
        // Whether it is polled: its entries by name are known.
        bool polling = false;
        // Not ours to read, so without a watch of its own: it is looked at
        // until it is, and the watch of the folder above, where one can be
        // had, tells of a change of its mode at once.
        bool unreadable = false;
        int parentWatch = -1;
        QHash<QByteArray, FileStamp> entries;
        // The error its file system answered the last look with; 0 while
        // it answers.
        int error = 0;
        bool polled() const { return watch < 0 || unseen; }
    };

    void readEvents();
    void poll();
    void rescan();
    // Looks at a polled folder: its times, with files its entries' too.
    void look(const QString &path, Folder &folder, bool files);
    // The entries as they are now, read whole.
    static QHash<QByteArray, FileStamp> readEntries(const QString &path);
    static FileStamp folderStamp(const QString &path);
    // Starts polling the folder: its entries as they are now.
    void startPolling(const QString &path, Folder &folder);
    // The folder's file system failed the look with the error.
    void fail(const QString &path, Folder &folder, int error);
    // The folder answers as another file than the one watched (mounted
    // again, or its mount point bared): its watch is made anew, or it is
    // polled when a watch does not see its file system.
    void rewatch(const QString &path, Folder &folder);
    // 0, or the system's reason why the folder has no watch.
    int addWatch(const QString &path, Folder &folder);
    // The watch of `watched`, told as the folder `path`'s; -errno when the
    // system gives none.
    int takeWatch(const QString &watched, const QString &path);
    void removeWatch(const QString &path, Folder &folder);
    void releaseWatch(const QString &path, int wd);
    void updateTimers();
    void tellLimit(int error);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<QString, Folder> m_folders;
    QHash<int, QStringList> m_foldersByWatch;
    int m_watchCount = 0;
    QTimer m_pollTimer;
    QTimer m_rescanTimer;
    int m_rescanS = DefaultRescanS;
    int m_rescans = 0;
    int m_watchLimit = -1;
    bool m_limitTold = false;
};

} // namespace systemfm
} // namespace orvane

#pragma once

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
// for (past fs.inotify.max_user_watches, or without inotify at all) is
// looked at every PollMs instead, and the log says so once.
// Lives in the thread that makes it, which needs an event loop.
class FontFolderWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int PollMs = 5000;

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

    // The folders to watch from now on; the watches of others end.
    void setFolders(const QStringList &folders);
    QStringList folders() const;
    // The folders looked at every PollMs for want of a watch.
    QStringList polledFolders() const;

    // Takes no more than this many watches, as if the system allowed no
    // more; lets tests reach the limit without changing the system's.
    void setWatchLimit(int limit);

signals:
    // Something changed in the folder: name is the entry, empty when the
    // folder itself changed or a look found it different; changes are flags
    // of Change.
    void changed(const QString &folder, const QString &name, int changes);

private:
    void readEvents();
    void poll();
    // 0, or the system's reason why the folder has no watch.
    int addWatch(const QString &folder);
    void removeWatch(const QString &folder);
    void tellLimit(int error);
    static QByteArray signature(const QString &folder);

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QStringList> m_foldersByWatch;
    QHash<QString, int> m_watches;
    QHash<QString, QByteArray> m_polled;
    QTimer m_pollTimer;
    int m_watchLimit = -1;
    bool m_limitTold = false;
};

} // namespace systemfm
} // namespace orvane

#pragma once

#include "fontconfigreader.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>

class QThread;

namespace orvane {
namespace systemfm {

class FontFileStates;
class FontFolderWatcher;

// The font folders thread: every look at a folder fontconfig reads (the
// choice of folders to watch, the watches and polls, the keeper's wait for
// written files) runs there, never on the thread that answers requests,
// signals and the window. A folder on a mount that stalls holds this thread
// alone; the rest of the service goes on, and the end waits for it only
// for a bounded time, then leaves it to the process's exit.
//
// The object itself lives in its owner's thread; what it calls the folders
// thread's own is touched there only.
class FontFoldersThread : public QObject
{
    Q_OBJECT

public:
    // The folders of the user's own fonts and configuration: they come
    // first when the system's watches run short.
    struct OwnFolders {
        QString userFonts;
        QString managed;
        QString temporary;
        QString snippetFolder;
        QString configHome;
    };

    // Takes the keeper into the folders thread; it is handed back to the
    // owner's thread at the end, unless the end had to leave the thread.
    FontFoldersThread(FontFileStates *states, const OwnFolders &own, QObject *parent = nullptr);
    ~FontFoldersThread() override;

    // The folders of the picture are watched from now on. From any thread;
    // does not wait.
    void watch(const FontconfigReader::Picture &picture);

    // Waits up to boundMs until the pictures given so far are watched, so
    // that a change made right after is heard; false when a look at a
    // folder took longer (a mount that does not answer).
    bool waitUntilWatched(int boundMs);

    // What is watched and polled now; from any thread.
    QStringList watchedFolders() const;
    QStringList polledFolders() const;
    // For tests: the watcher takes no more than this many watches.
    void setWatchLimit(int limit);

    // Stops the thread, waiting at most boundMs for a look under way; false
    // when it had to be left (held in the kernel by a mount), in which case
    // the keeper stays with it.
    bool end(int boundMs);

    // How long the end waits for a look under way.
    static constexpr int EndBoundMs = 1500;

signals:
    // Something changed that a new picture of active fonts must see.
    void updateWanted();

private:
    // The folders thread's own.
    void watchNow(const FontconfigReader::Picture &picture);
    void onFolderChanged(const QString &folder, const QString &name, int changes);
    void publish();

    const OwnFolders m_own;
    FontFileStates *m_states = nullptr;
    QThread *m_thread = nullptr;
    // The thread's context: what is queued to it runs there; it goes at
    // the end, in that thread.
    QObject *m_context = nullptr;

    // The folders thread's own.
    FontFolderWatcher *m_watcher = nullptr;
    int m_watchLimit = -1;
    // Watched: folders fontconfig reads fonts from, folders of its
    // configuration, and the nearest existing folder above one that does
    // not exist yet with the names whose making matters there.
    QSet<QString> m_fontFolders;
    QSet<QString> m_configFolders;
    // Per folder of the configuration, the names of its files there.
    QHash<QString, QSet<QString>> m_configNames;
    QHash<QString, QSet<QString>> m_awaitedNames;

    mutable QMutex m_mutex;
    // Under the mutex: what the watcher has, for other threads.
    QStringList m_watchedFolders;
    QStringList m_polledFolders;
    FontconfigReader::Picture m_pending;
    bool m_watchQueued = false;
    // Pictures given and watched, and the wait for the two to meet.
    quint64 m_given = 0;
    quint64 m_watched = 0;
    QWaitCondition m_watchedChanged;
    // Nothing more is queued to the thread.
    bool m_ending = false;
};

} // namespace systemfm
} // namespace orvane

#pragma once

#include "fontconfigreader.h"

#include <QObject>
#include <QStringList>

#include <memory>

class QThread;

namespace orvane {
namespace systemfm {

class FontFileStates;
class FontFoldersWorker;

// The font folders thread: every look at a folder fontconfig reads (the
// choice of folders to watch, the watches and polls, the wait for written
// files to be left alone) runs there, never on the thread that answers requests,
// signals and the window. A folder on a mount that stalls holds this thread
// alone; the rest of the service goes on, and the end waits for it only
// for a bounded time, then leaves it to the process's exit.
//
// The object itself lives in its owner's thread; the work is done by an
// object that lives in the folders thread and ends with it.
class FontFoldersThread : public QObject
{
    Q_OBJECT

public:
    struct Shared;

    // The folders of the user's own fonts and configuration: they come
    // first when the system's watches run short.
    struct OwnFolders {
        QString userFonts;
        QString managed;
        QString temporary;
        QString snippetFolder;
        QString configHome;
    };

    // Files written and left alone go to the keeper, from the folders
    // thread.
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
    // when it had to be left (held in the kernel by a mount).
    bool end(int boundMs);

    // How long the end waits for a look under way.
    static constexpr int EndBoundMs = 1500;

signals:
    // Something changed that a new picture of active fonts must see.
    void updateWanted();
    // A change the watcher told (name empty: the folder itself), and
    // whether it wants a new picture.
    void changeHeard(const QString &folder, const QString &name, bool pictureWanted);
    // Files in these folders were written and have been left alone; per
    // folder, when its newest file was written (ms since the epoch).
    void foldersSettled(const QMap<QString, qint64> &writtenMs);
    // The folder's file system answered a look with the error (errno), or
    // answers again (0).
    void folderFailed(const QString &folder, int error);

private:
    const std::shared_ptr<Shared> m_shared;
    // Left to the program's end when a look holds it at the end.
    QThread *m_thread = nullptr;
    // Lives in the thread; null once the end began.
    FontFoldersWorker *m_worker = nullptr;
};

} // namespace systemfm
} // namespace orvane

#pragma once

#include "fontconfigpicture.h"
#include "fontfolderschannel.h"
#include "fontfoldersworker.h"

#include <QObject>
#include <QStringList>

namespace orvane {
namespace systemfm {

class FontFileStates;

// The font folders child: every look at a folder fontconfig reads (the
// choice of folders to watch, the watches and polls, the wait for written
// files to be left alone) runs in a child (orvfontconfigcache --folders, a
// FontFoldersWorker), never in a thread of the service, which a mount that
// stalls would keep from ending (FontFoldersChannel). The service keeps the
// state (the keeper's files written); a child started again is told the
// newest picture and wants a new one, for what changed meanwhile.
//
// Lives in the thread that makes it, which needs an event loop.
class FontFoldersProcess : public QObject
{
    Q_OBJECT

public:
    using OwnFolders = FontFoldersWorker::OwnFolders;

    // Files written and left alone go to the keeper.
    FontFoldersProcess(FontFileStates *states, const OwnFolders &own, QObject *parent = nullptr);
    ~FontFoldersProcess() override;

    // The folders of the picture are watched from now on; does not wait.
    void watch(const FontconfigPicture &picture);

    // Waits up to boundMs until the pictures given so far are watched, so
    // that a change made right after is heard; false when a look at a
    // folder took longer (a mount that does not answer) or no child runs.
    bool waitUntilWatched(int boundMs);

    // What the child watches and polls, as it told last.
    QStringList watchedFolders() const { return m_watched; }
    QStringList polledFolders() const { return m_polled; }
    // For tests: the watcher takes no more than this many watches.
    void setWatchLimit(int limit);
    // The child's process id, 0 while none runs.
    qint64 childProcessId() const { return m_channel->processId(); }

    // Ends the child without waiting for it: one a mount holds ends when
    // the mount answers.
    void end() { m_channel->end(); }

    // The child's side, in orvfontconfigcache --folders: needs a
    // QCoreApplication; returns the program's exit code.
    static int runChild(const OwnFolders &own);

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
    void onStarted();
    void sendPicture();
    void onMessage(const FontFoldersChannel::Message &message);

    FontFileStates *const m_states;
    FontFoldersChannel *const m_channel;
    // The newest picture given, and the count of those given (none yet: 0)
    // and watched.
    FontconfigPicture m_picture;
    quint64 m_givenCount = 0;
    quint64 m_watchedCount = 0;
    int m_watchLimit = -1;
    QStringList m_watched;
    QStringList m_polled;
};

} // namespace systemfm
} // namespace orvane

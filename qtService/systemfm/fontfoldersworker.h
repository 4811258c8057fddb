#pragma once

#include "fontconfigpicture.h"
#include "fontfilestates.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

class OrvMountTable;

namespace orvane {
namespace systemfm {

class FontFolderWatcher;
class FontFolderWrites;

// Every look at the folders fontconfig reads: the choice of folders to
// watch, the watches and polls, the wait for written files to be left
// alone. It runs in a font folders child (FontFoldersProcess), never in
// the service: a look that a mount holds holds that child alone, which the
// service can leave to the mount. Each child looks at the folders of its
// own mounts: those on local file systems, or those that lie on or lead to
// the shares it is given; it neither looks at nor enters any other, so a
// share that stalls holds the looks at no other folder. Lives in the thread
// that makes it, which needs an event loop.
class FontFoldersWorker : public QObject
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

    // Files written and left alone go to written.
    FontFoldersWorker(const std::shared_ptr<FontFileStates::WrittenFiles> &written, const OwnFolders &own,
                      QObject *parent = nullptr);

    // The folders of the picture that lie on or lead to these shares (mount
    // points; none: the folders on local file systems) are watched from now
    // on. Where the child is new beside others, its folders count as new: a
    // file there written after the picture began is looked at as if heard.
    void watch(const FontconfigPicture &picture, const QStringList &shares, bool newChild);
    void setWatchLimit(int limit);

    QStringList watchedFolders() const;
    QStringList polledFolders() const;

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
    // The folders watched or polled changed.
    void foldersChanged();
    // A look at a folder or an entry came back from its file system: the
    // child is not held by it.
    void progressed();

private:
    void onFolderChanged(const QString &folder, const QString &name, int changes);
    // Whether the path is one this child looks at: what it lies on or leads
    // to is one of its shares, or none for the child of local folders.
    bool isOurs(const OrvMountTable &mounts, const QString &path) const;
    // The same for the share a path reaches (none: a local file system).
    bool isOurs(const QByteArray &reached) const;
    // The folders below this one that this child looks at, found through
    // local folders and its own: a share of another child is not entered.
    void collectSubfolders(const OrvMountTable &mounts, const QString &folder, QStringList *found);

    const OwnFolders m_own;
    FontFolderWrites *const m_writes;
    FontFolderWatcher *m_watcher = nullptr;
    int m_watchLimit = -1;
    // The mount points of the shares this child looks at; none for the
    // child of local folders.
    QStringList m_shares;
    // Watched: folders fontconfig reads fonts from, folders of its
    // configuration, and the nearest existing folder above one that does
    // not exist yet with the names whose making matters there.
    QSet<QString> m_fontFolders;
    QSet<QString> m_configFolders;
    // Per folder of the configuration, the names of its files there.
    QHash<QString, QSet<QString>> m_configNames;
    QHash<QString, QSet<QString>> m_awaitedNames;
};

} // namespace systemfm
} // namespace orvane

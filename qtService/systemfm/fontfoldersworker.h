#pragma once

#include "fontconfigpicture.h"
#include "fontfilestates.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

namespace orvane {
namespace systemfm {

class FontFolderWatcher;
class FontFolderWrites;

// Every look at the folders fontconfig reads: the choice of folders to
// watch, the watches and polls, the wait for written files to be left
// alone. It runs in the font folders child (FontFoldersProcess), never in
// the service: a look that a mount holds holds that child alone, which the
// service can leave to the mount. Lives in the thread that makes it, which
// needs an event loop.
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

    // The folders of the picture are watched from now on.
    void watch(const FontconfigPicture &picture);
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

private:
    void onFolderChanged(const QString &folder, const QString &name, int changes);

    const OwnFolders m_own;
    FontFolderWrites *const m_writes;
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
};

} // namespace systemfm
} // namespace orvane

#include "fontfoldersworker.h"

#include "fontconfigpaths.h"
#include "fontfolderwatcher.h"
#include "fontfolderwrites.h"
#include "orvmounttable.h"
#include "orvpaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QVector>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace orvane {
namespace systemfm {

namespace {

// Whether the path is a folder, or one whose file system fails to answer
// (a share whose server fails, one whose daemon died): that one is watched
// as it is, looked at until it answers.
bool isFolderOrFailing(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        return S_ISDIR(status.st_mode);
    return errno != ENOENT && errno != ENOTDIR;
}

// The folder when it exists; otherwise the nearest one above it that does,
// with the name there whose making is the change to hear.
QString existingFolder(const QString &folder, QString *awaitedName)
{
    QString path = folder;
    awaitedName->clear();
    while (!path.isEmpty() && path != QLatin1String("/") && !isFolderOrFailing(path)) {
        *awaitedName = QFileInfo(path).fileName();
        path = QFileInfo(path).absolutePath();
    }
    return isFolderOrFailing(path) ? path : QString();
}

} // namespace

FontFoldersWorker::FontFoldersWorker(const std::shared_ptr<FontFileStates::WrittenFiles> &written,
                                     const OwnFolders &own, QObject *parent)
    : QObject(parent)
    , m_own(own)
    , m_writes(new FontFolderWrites(written, this))
{
    connect(m_writes, &FontFolderWrites::foldersSettled, this, &FontFoldersWorker::foldersSettled);
}

void FontFoldersWorker::setWatchLimit(int limit)
{
    m_watchLimit = limit;
    if (m_watcher) {
        m_watcher->setWatchLimit(limit);
        emit foldersChanged();
    }
}

QStringList FontFoldersWorker::watchedFolders() const
{
    return m_watcher ? m_watcher->folders() : QStringList();
}

QStringList FontFoldersWorker::polledFolders() const
{
    return m_watcher ? m_watcher->polledFolders() : QStringList();
}

bool FontFoldersWorker::isOurs(const QByteArray &reached) const
{
    return m_shares.isEmpty() ? reached.isEmpty() : m_shares.contains(QFile::decodeName(reached));
}

bool FontFoldersWorker::isOurs(const OrvMountTable &mounts, const QString &path) const
{
    return isOurs(mounts.remoteReached(path).point);
}

void FontFoldersWorker::collectSubfolders(const OrvMountTable &mounts, const QString &folder,
                                          QStringList *found)
{
    // By names alone: a look at an entry that is a share, or leads to one,
    // is for that share's child.
    const QStringList names = orv::entryNames(folder);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray reached = mounts.remoteReached(path).point;
        const bool ours = isOurs(reached);
        if (!ours && !reached.isEmpty())
            continue;
        const QFileInfo info(path);
        const bool isDir = info.isDir();
        emit progressed();
        if (!isDir)
            continue;
        if (ours)
            found->append(FontconfigPaths::cleanPath(path));
        // Links are not followed down, as fontconfig's folders list them.
        if (!info.isSymLink())
            collectSubfolders(mounts, path, found);
    }
}

void FontFoldersWorker::watch(const FontconfigPicture &picture, const QStringList &shares, bool newChild)
{
    m_shares = shares;
    const OrvMountTable mounts;
    // The folders of the user's own fonts and configuration come first: when
    // the system's watches run short, they take them from the folders of
    // fonts installed for everyone, which change seldom.
    enum Rank { Own, Home, System };
    QVector<QPair<QString, int>> fontFolders;
    QVector<QPair<QString, int>> configFolders;
    QHash<QString, QSet<QString>> configNames;
    QStringList own{m_own.userFonts, m_own.managed, m_own.temporary, m_own.snippetFolder, m_own.configHome};
    own.removeAll(QString());
    const QString home = FontconfigPaths::cleanPath(QDir::homePath());
    const auto rankOf = [&own, &home](const QString &folder) {
        for (const QString &mine : own) {
            if (folder == mine || FontconfigPaths::isInside(folder, mine))
                return int(Own);
        }
        return FontconfigPaths::isInside(folder, home) ? int(Home) : int(System);
    };
    for (const QString &folder : {m_own.userFonts, m_own.managed, m_own.temporary})
        fontFolders.append({folder, Own});
    for (const QString &folder : picture.fontFolders) {
        const QString clean = FontconfigPaths::cleanPath(folder);
        fontFolders.append({clean, rankOf(clean)});
    }
    if (!m_own.userFonts.isEmpty()) {
        // The child of a share walks the user's folder only to reach the
        // share where it is mounted in there.
        const QString userFonts = FontconfigPaths::cleanPath(m_own.userFonts);
        const QByteArray reached = mounts.remoteReached(userFonts).point;
        bool walk = isOurs(reached);
        for (const QString &share : qAsConst(m_shares))
            walk = walk || (reached.isEmpty() && FontconfigPaths::isInside(share, userFonts));
        if (walk && QFileInfo(userFonts).isDir()) {
            QStringList below;
            collectSubfolders(mounts, userFonts, &below);
            for (const QString &folder : qAsConst(below))
                fontFolders.append({folder, Own});
        }
    }
    // The user's own configuration may not exist yet; its making is heard.
    for (const QString &folder : {m_own.snippetFolder, m_own.configHome}) {
        if (!folder.isEmpty())
            configFolders.append({folder, Own});
    }
    for (const QString &file : picture.configFiles) {
        const QString folder = FontconfigPaths::cleanPath(QFileInfo(file).absolutePath());
        configFolders.append({folder, rankOf(folder)});
        configNames[folder].insert(QFileInfo(file).fileName());
    }
    for (const QString &folder : picture.configFolders) {
        const QString clean = FontconfigPaths::cleanPath(folder);
        configFolders.append({clean, rankOf(clean)});
    }

    QHash<QString, int> watched;
    QSet<QString> fontSet;
    QSet<QString> configSet;
    QHash<QString, QSet<QString>> awaited;
    auto add = [&](const QString &folder, int rank, QSet<QString> &kind) {
        // Another child looks at the folders of other file systems.
        if (folder.isEmpty() || !isOurs(mounts, folder))
            return;
        QString name;
        const QString existing = existingFolder(folder, &name);
        emit progressed();
        if (existing.isEmpty())
            return;
        // The folder above one still to be made watches for it.
        const auto it = watched.find(existing);
        if (it == watched.end())
            watched.insert(existing, rank);
        else
            *it = qMin(*it, rank);
        if (name.isEmpty())
            kind.insert(existing);
        else
            awaited[existing].insert(name);
    };
    for (const auto &folder : qAsConst(fontFolders))
        add(folder.first, folder.second, fontSet);
    for (const auto &folder : qAsConst(configFolders))
        add(folder.first, folder.second, configSet);

    if (!m_watcher) {
        m_watcher = new FontFolderWatcher(this);
        if (m_watchLimit >= 0)
            m_watcher->setWatchLimit(m_watchLimit);
        connect(m_watcher, &FontFolderWatcher::changed, this, &FontFoldersWorker::onFolderChanged);
        connect(m_watcher, &FontFolderWatcher::folderFailed, this, &FontFoldersWorker::folderFailed);
        connect(m_watcher, &FontFolderWatcher::lookedAt, this, &FontFoldersWorker::progressed);
    }
    // A file in a folder watched only now may have been written after
    // fontconfig cached the folder: it is looked at as if heard.
    const qint64 since = picture.startedMs - FontFileStates::SettleMs;
    QStringList newFolders;
    for (const QString &folder : qAsConst(fontSet)) {
        if (m_fontFolders.contains(folder) || (m_fontFolders.isEmpty() && !newChild) || folder == m_own.managed
            || folder == m_own.temporary)
            continue;
        newFolders.append(folder);
    }
    m_fontFolders = fontSet;
    m_configFolders = configSet;
    m_configNames = configNames;
    m_awaitedNames = awaited;
    QStringList folders = watched.keys();
    std::sort(folders.begin(), folders.end(), [&watched](const QString &a, const QString &b) {
        const int rankA = watched.value(a);
        const int rankB = watched.value(b);
        return rankA != rankB ? rankA < rankB : a < b;
    });
    m_watcher->setRescanInterval(picture.rescanInterval);
    m_watcher->setFolders(folders);
    emit foldersChanged();
    for (const QString &folder : qAsConst(newFolders)) {
        // By names: an entry that is a link into another child's share is
        // not looked at here.
        QStringList paths;
        const QStringList names = orv::entryNames(folder);
        emit progressed();
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (isOurs(mounts, path))
                paths.append(path);
        }
        m_writes->folderWatched(folder, paths, since);
    }
    // Without the fonts, a pipe held the scan: in a folder watched only
    // now, the change that takes it away may have come before the watch.
    // The next round looks whether the pipe is still there.
    if (!picture.valid && !newFolders.isEmpty())
        emit updateWanted();
}

void FontFoldersWorker::onFolderChanged(const QString &folder, const QString &name, int changes)
{
    bool update = false;
    const auto awaited = m_awaitedNames.constFind(folder);
    if (awaited != m_awaitedNames.cend()) {
        // Watched for folders still to be made: a change of another name, or
        // of the folder's own times, is none of them.
        if (awaited->contains(name)) {
            update = true;
        } else if (name.isEmpty()) {
            update = !QFileInfo(folder).isDir();
            for (const QString &made : *awaited)
                update = update || QFileInfo(folder + QLatin1Char('/') + made).isDir();
        }
    }
    // Of a folder of the configuration, what fontconfig reads: its files,
    // and the ones it would read in a folder of them.
    if (m_configFolders.contains(folder)
        && (name.isEmpty() || name.endsWith(QLatin1String(".conf")) || m_configNames.value(folder).contains(name)))
        update = true;
    if (m_fontFolders.contains(folder)) {
        // Our own links are made whole; files written in place settle first.
        // A link here into a share of another child is not looked at: it
        // is a change of the folder, no file written here.
        const QString path = folder + QLatin1Char('/') + name;
        if ((changes & FontFolderWatcher::ContentWritten) && folder != m_own.managed && folder != m_own.temporary
            && (name.isEmpty() || isOurs(OrvMountTable::recent(), path))
            && (name.isEmpty() || !QFileInfo::exists(path) || QFileInfo(path).isFile()))
            m_writes->fileWritten(folder, name);
        if (changes & FontFolderWatcher::EntriesChanged)
            update = true;
    }
    if (name.isEmpty())
        emit foldersChanged();
    emit changeHeard(folder, name, update);
    if (update)
        emit updateWanted();
}

} // namespace systemfm
} // namespace orvane

#include "fontfolderwatcher.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

// Entries of the folder and the writes into its files: a file written in
// place changes neither the folder's time nor its entries.
constexpr uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file moved in whole shows in the folder's time; one written in place
// does not.
constexpr uint32_t WriteMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr uint32_t EntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
    | IN_IGNORED;

// File systems whose files others than this machine's kernel change (a
// server, another machine, a FUSE daemon's source): inotify hears only
// what passes through here. statfs's f_type, as <linux/magic.h> names them.
constexpr unsigned long UnseenFileSystems[] = {
    0x65735546, // FUSE: bindfs, sshfs, rclone, virtiofs
    0x6969, // NFS
    0x517B, // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2 and SMB3
    0x01021997, // 9p
    0x00C36400, // Ceph
    0x73757245, // Coda
    0x564C, // NCP
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x01161970, // GFS2
    0x7461636F, // OCFS2
    0x0BD00BD0, // Lustre
    0x20030528, // OrangeFS
    0x786F4256, // VirtualBox shared folders
};

// A limit of the system's as /proc/sys tells it; -1 when it cannot be read.
qint64 readLimit(const QString &path)
{
    QFile file(path);
    bool ok = false;
    const qint64 limit = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&ok) : -1;
    return ok ? limit : -1;
}

// The limit of watches that applies: the machine's, or the one of the user
// namespace this process runs in (a container's or a sandbox's), when that
// is smaller.
QString systemLimitText()
{
    const qint64 machine = readLimit(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    const qint64 space = readLimit(QStringLiteral("/proc/sys/user/max_inotify_watches"));
    if (space >= 0 && (machine < 0 || space < machine))
        return QStringLiteral("user.max_inotify_watches = %1, this user namespace's").arg(space);
    if (machine < 0)
        return QStringLiteral("fs.inotify.max_user_watches = unknown");
    return QStringLiteral("fs.inotify.max_user_watches = %1").arg(machine);
}

// Whether a look that failed with the error found the folder gone, not its
// file system failing: the folder above watches for a folder still to be made.
bool isGone(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Whether this process may list the folder and look at its files.
bool isReadable(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

FontFolderWatcher::FontFolderWatcher(QObject *parent)
    : QObject(parent)
    , m_pollTimer(this)
    , m_rescanTimer(this)
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FontFolderWatcher::readEvents);
    } else {
        tellLimit(errno);
    }
    m_pollTimer.setInterval(PollMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &FontFolderWatcher::poll);
    m_rescanTimer.setInterval(m_rescanS * 1000);
    connect(&m_rescanTimer, &QTimer::timeout, this, &FontFolderWatcher::rescan);
}

FontFolderWatcher::~FontFolderWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FontFolderWatcher::setWatchLimit(int limit)
{
    m_watchLimit = limit;
}

void FontFolderWatcher::setPollInterval(int ms)
{
    m_pollTimer.setInterval(ms);
}

void FontFolderWatcher::setRescanInterval(int seconds)
{
    // Given again with every picture: a timer set again starts over, and
    // pictures coming more often than the interval would keep every rescan
    // from coming.
    const int rescanS = seconds > 0 ? seconds : DefaultRescanS;
    if (rescanS == m_rescanS)
        return;
    m_rescanS = rescanS;
    m_rescanTimer.setInterval(m_rescanS * 1000);
}

bool FontFolderWatcher::watchSeesChanges(const QString &folder)
{
    struct statfs status;
    if (::statfs(QFile::encodeName(folder).constData(), &status) != 0)
        return true;
    const unsigned long type = static_cast<unsigned long>(status.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(UnseenFileSystems), std::end(UnseenFileSystems), type) == std::end(UnseenFileSystems);
}

QStringList FontFolderWatcher::folders() const
{
    QStringList result = m_folders.keys();
    std::sort(result.begin(), result.end());
    return result;
}

QStringList FontFolderWatcher::polledFolders() const
{
    QStringList result;
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        if (it->polled())
            result.append(it.key());
    }
    std::sort(result.begin(), result.end());
    return result;
}

void FontFolderWatcher::setFolders(const QStringList &folders)
{
    const QSet<QString> wanted(folders.cbegin(), folders.cend());
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        removeWatch(it.key(), *it);
        it = m_folders.erase(it);
    }
    bool watchesShort = false;
    for (int i = 0; i < folders.size(); ++i) {
        const QString &path = folders.at(i);
        auto it = m_folders.find(path);
        if (it != m_folders.end() && (it->watch >= 0 || it->unseen || it->error != 0))
            continue;
        if (it == m_folders.end()) {
            Folder folder;
            folder.times = folderStamp(path);
            const int error = errno;
            emit lookedAt();
            if (folder.times.isNull() && !isGone(error)) {
                // Its file system fails: the folder is looked at until it
                // answers, and read whole then.
                folder.polling = true;
                it = m_folders.insert(path, folder);
                fail(path, *it, error);
                continue;
            }
            if (!folder.times.isFolder())
                continue;
            folder.unseen = !watchSeesChanges(path);
            it = m_folders.insert(path, folder);
            if (folder.unseen) {
                qDebug().noquote() << "M_1_" + path
                                          + " is on a file system whose changes a watch does not see: it is looked at every"
                                   << PollMs / 1000 << "s";
                startPolling(path, *it);
                continue;
            }
        }
        int error = addWatch(path, *it);
        if (error == ENOSPC || error == EMFILE) {
            // A folder that matters less gives its watch up to this one.
            for (int j = folders.size() - 1; j > i; --j) {
                const auto later = m_folders.find(folders.at(j));
                if (later == m_folders.end() || later->watch < 0)
                    continue;
                removeWatch(later.key(), *later);
                startPolling(later.key(), *later);
                error = addWatch(path, *it);
                break;
            }
        }
        if (error == 0) {
            // A folder polled until now: what changed since its last look
            // is told, the watch hears the rest.
            if (it->polling)
                look(path, *it, true);
            it->polling = false;
            it->entries.clear();
            continue;
        }
        if (error == ENOSPC || error == EMFILE) {
            watchesShort = true;
            if (!it->polling)
                startPolling(path, *it);
            continue;
        }
        if (error == EACCES) {
            // Not ours to read: it stays known, so that its becoming
            // readable is heard (by the folder above) or found by a look.
            if (!it->polling)
                startPolling(path, *it);
            it->unreadable = true;
            if (it->parentWatch < 0) {
                const int wd = takeWatch(QFileInfo(path).absolutePath(), path);
                if (wd >= 0)
                    it->parentWatch = wd;
            }
            continue;
        }
        // Gone: not watched.
        removeWatch(path, *it);
        m_folders.erase(it);
    }
    if (watchesShort && !m_limitTold)
        tellLimit(ENOSPC);
    if (!watchesShort)
        m_limitTold = false;
    updateTimers();
}

void FontFolderWatcher::updateTimers()
{
    bool polled = false;
    for (const Folder &folder : qAsConst(m_folders))
        polled = polled || folder.polled();
    if (!polled)
        m_pollTimer.stop();
    else if (!m_pollTimer.isActive())
        m_pollTimer.start();
    if (m_folders.isEmpty())
        m_rescanTimer.stop();
    else if (!m_rescanTimer.isActive())
        m_rescanTimer.start();
}

int FontFolderWatcher::addWatch(const QString &path, Folder &folder)
{
    const int wd = takeWatch(path, path);
    if (wd < 0)
        return -wd;
    folder.watch = wd;
    return 0;
}

int FontFolderWatcher::takeWatch(const QString &watched, const QString &path)
{
    if (m_fd < 0)
        return -EMFILE;
    if (m_watchLimit >= 0 && m_watchCount >= m_watchLimit)
        return -ENOSPC;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(watched).constData(), WatchMask);
    if (wd < 0)
        return -errno;
    QStringList &named = m_foldersByWatch[wd];
    if (named.isEmpty())
        ++m_watchCount;
    if (!named.contains(path))
        named.append(path);
    return wd;
}

void FontFolderWatcher::removeWatch(const QString &path, Folder &folder)
{
    releaseWatch(path, std::exchange(folder.watch, -1));
    releaseWatch(path, std::exchange(folder.parentWatch, -1));
}

void FontFolderWatcher::releaseWatch(const QString &path, int wd)
{
    auto it = m_foldersByWatch.find(wd);
    if (wd < 0 || it == m_foldersByWatch.end())
        return;
    it->removeAll(path);
    // One inode under two names has one watch: it ends with its last name.
    if (it->isEmpty()) {
        m_foldersByWatch.erase(it);
        --m_watchCount;
        ::inotify_rm_watch(m_fd, wd);
    }
}

void FontFolderWatcher::tellLimit(int error)
{
    m_limitTold = true;
    if (m_fd < 0) {
        qDebug().noquote() << "W_0_The system gives no folder watches (" + QString::fromLocal8Bit(std::strerror(error))
                                  + "): the folders fontconfig reads are looked at every"
                           << PollMs / 1000 << "s instead";
        return;
    }
    const QString limit = m_watchLimit >= 0 && m_watchCount >= m_watchLimit
        ? QStringLiteral("%1, set for this watcher").arg(m_watchLimit)
        : systemLimitText();
    qDebug().noquote() << "W_0_The system's limit of folder watches (" + limit + ") is reached:"
                       << std::count_if(m_folders.cbegin(), m_folders.cend(),
                                        [](const Folder &folder) {
                                            return folder.watch < 0 && !folder.unseen && !folder.unreadable;
                                        })
                       << "folders fontconfig reads are looked at every" << PollMs / 1000
                       << "s instead; raising the limit makes them heard at once";
}

void FontFolderWatcher::readEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    QSet<QString> folderEvents;
    QSet<QString> heard;
    QSet<QString> unreadable;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder may have changed.
                for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
                    if (it->watch >= 0) {
                        heard.insert(it.key());
                        emit changed(it.key(), QString(), EntriesChanged | ContentWritten);
                    }
                }
                continue;
            }
            const QStringList folders = m_foldersByWatch.value(event->wd);
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            int changes = (event->mask & EntryMask) ? int(EntriesChanged) : 0;
            if ((event->mask & WriteMask) && !(event->mask & IN_ISDIR))
                changes |= ContentWritten;
            for (const QString &folder : folders) {
                // The watch of the folder above one not ours to read: only
                // a change of that one matters to it.
                const auto watched = m_folders.constFind(folder);
                if (watched != m_folders.cend() && watched->parentWatch == event->wd) {
                    if (name == QFileInfo(folder).fileName())
                        unreadable.insert(folder);
                    continue;
                }
                heard.insert(folder);
                if (name.isEmpty())
                    folderEvents.insert(folder);
                else if (changes)
                    emit changed(folder, name, changes);
            }
            if (event->mask & IN_IGNORED) {
                // The folder went (or was moved off): its watch is gone.
                for (const QString &folder : folders)
                    m_folders.remove(folder);
                if (m_foldersByWatch.remove(event->wd) > 0)
                    --m_watchCount;
            }
        }
    }
    // What a watch told is not told again by the rescan.
    for (const QString &path : qAsConst(heard)) {
        const auto it = m_folders.find(path);
        if (it != m_folders.end() && !it->unseen)
            it->times = folderStamp(path);
    }
    for (const QString &folder : qAsConst(folderEvents))
        emit changed(folder, QString(), EntriesChanged);
    for (const QString &path : qAsConst(unreadable)) {
        const auto it = m_folders.find(path);
        if (it != m_folders.end() && it->unreadable)
            look(path, *it, false);
    }
    updateTimers();
}

FileStamp FontFolderWatcher::folderStamp(const QString &path)
{
    return FileStamp::ofFolder(path);
}

QHash<QByteArray, FileStamp> FontFolderWatcher::readEntries(const QString &path)
{
    QHash<QByteArray, FileStamp> entries;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return entries;
    const int fd = ::dirfd(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // A subfolder's own writes are no change here: its name is enough.
        if (entry->d_type == DT_DIR) {
            entries.insert(QByteArray(name), FileStamp(quint64(entry->d_ino), FileStamp::Folder));
            continue;
        }
        const FileStamp stamp = FileStamp::at(fd, name);
        // A link to nothing.
        entries.insert(QByteArray(name),
                       stamp.isNull() ? FileStamp(quint64(entry->d_ino), FileStamp::Unreadable) : stamp);
    }
    ::closedir(dir);
    return entries;
}

void FontFolderWatcher::startPolling(const QString &path, Folder &folder)
{
    folder.polling = true;
    folder.times = folderStamp(path);
    folder.unreadable = !isReadable(path);
    folder.entries = readEntries(path);
}

void FontFolderWatcher::fail(const QString &path, Folder &folder, int error)
{
    if (folder.error == error)
        return;
    const bool first = folder.error == 0;
    folder.error = error;
    if (first) {
        // Polled from now on, also once it answers: a watch hears nothing
        // of a file system that no longer answers, nor of the one mounted
        // in its place, and the bare mount point may answer in between.
        releaseWatch(path, std::exchange(folder.watch, -1));
        folder.unseen = true;
        folder.polling = true;
        folder.entries.clear();
        if (!folder.times.isNull()) {
            folder.times = FileStamp();
            emit changed(path, QString(), EntriesChanged);
        }
    }
    emit folderFailed(path, error);
}

void FontFolderWatcher::rewatch(const QString &path, Folder &folder)
{
    releaseWatch(path, std::exchange(folder.watch, -1));
    folder.unseen = folder.unseen || !watchSeesChanges(path);
    if (folder.unseen || addWatch(path, folder) != 0) {
        folder.polling = true;
        return;
    }
    folder.polling = false;
    folder.entries.clear();
}

void FontFolderWatcher::look(const QString &path, Folder &folder, bool files)
{
    // Told once the look is over: a receiver may change the folders.
    QList<QPair<QString, int>> changes;
    const FileStamp now = folderStamp(path);
    emit lookedAt();
    if (now.isNull()) {
        const int error = errno;
        if (!isGone(error)) {
            fail(path, folder, error);
            return;
        }
        if (!folder.times.isNull()) {
            folder.times = now;
            folder.entries.clear();
            emit changed(path, QString(), EntriesChanged);
        }
        return;
    }
    // Back from a failure: read whole, each file told as written, so that
    // every view of it is made anew; what it holds may have changed
    // meanwhile, and nothing of it was read since.
    const bool answered = std::exchange(folder.error, 0) != 0;
    if (answered) {
        folder.times = FileStamp();
        folder.entries.clear();
    }
    bool reread = now != folder.times;
    // A change of mode moves none of the folder's times. One readable
    // again is read whole, each file told as written (its cache is made
    // anew): what it holds may have changed meanwhile, and nothing of it
    // was read since.
    bool readable = false;
    if (folder.unreadable) {
        if (!isReadable(path)) {
            folder.times = now;
            return;
        }
        releaseWatch(path, std::exchange(folder.parentWatch, -1));
        folder.unreadable = false;
        folder.entries.clear();
        readable = true;
        reread = true;
    }
    if (!reread && files) {
        // Files written in place change none of the folder's times.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // No longer ours to read: its files are gone for us.
            if (errno == EACCES) {
                folder.unreadable = true;
                emit changed(path, QString(), EntriesChanged);
            }
            return;
        }
        for (auto it = folder.entries.begin(); it != folder.entries.end(); ++it) {
            if (it->isFolder())
                continue;
            const FileStamp stamp = FileStamp::at(fd, it.key().constData());
            if (stamp.isNull()) {
                // Gone or changed its kind: the entries are read anew.
                if (it->kind() != FileStamp::Unreadable)
                    reread = true;
                continue;
            }
            if (stamp == *it)
                continue;
            changes.append({QFile::decodeName(it.key()),
                            stamp.inode() != it->inode() ? EntriesChanged | ContentWritten : int(ContentWritten)});
            *it = stamp;
        }
        ::close(fd);
    }
    if (reread) {
        const bool appeared = !folder.times.isSameFile(now);
        folder.times = now;
        const QHash<QByteArray, FileStamp> entries = readEntries(path);
        // Names that came, went or now name another file; a folder's time
        // moves with a subfolder made or removed, never with its writes.
        changes.clear();
        for (auto it = folder.entries.cbegin(); it != folder.entries.cend(); ++it) {
            if (!entries.contains(it.key()))
                changes.append({QFile::decodeName(it.key()), int(EntriesChanged)});
        }
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            const auto old = folder.entries.constFind(it.key());
            if (old != folder.entries.cend() && *old == *it)
                continue;
            int change = it->isFolder() ? 0 : int(ContentWritten);
            if (old == folder.entries.cend() || old->inode() != it->inode() || old->isFolder() != it->isFolder())
                change |= EntriesChanged;
            if (change)
                changes.append({QFile::decodeName(it.key()), change});
        }
        folder.entries = entries;
        // Told first: the picture of what it lists need not wait for the
        // new cache, whose making fc-cache ends with a pause of 2 s.
        if (readable || answered)
            changes.prepend({QString(), int(EntriesChanged)});
        else if (appeared)
            changes.append({QString(), int(EntriesChanged)});
        if (appeared)
            rewatch(path, folder);
    }
    if (answered)
        emit folderFailed(path, 0);
    for (const auto &change : qAsConst(changes))
        emit changed(path, change.first, change.second);
}

void FontFolderWatcher::poll()
{
    // Signals may change the folders (a receiver that sets new ones): the
    // look goes over the names as they were.
    const QStringList paths = polledFolders();
    for (const QString &path : paths) {
        const auto it = m_folders.find(path);
        if (it != m_folders.end() && it->polled())
            look(path, *it, false);
    }
    updateTimers();
}

void FontFolderWatcher::rescan()
{
    const bool files = ++m_rescans % FileRescans == 0;
    const QStringList paths = folders();
    for (const QString &path : paths) {
        const auto it = m_folders.find(path);
        if (it == m_folders.end())
            continue;
        if (it->polled()) {
            if (files)
                look(path, *it, true);
            continue;
        }
        // A watched folder whose times moved with nothing heard: a change
        // the watch did not see (a bind or overlay mount, a file system
        // not known here to hide its changes).
        const FileStamp now = folderStamp(path);
        const int error = errno;
        if (now.isNull() && !isGone(error)) {
            fail(path, *it, error);
            continue;
        }
        if (now == it->times)
            continue;
        // Another file under its name (a file system mounted on it): the
        // watch of the old one hears nothing of it.
        if (!now.isNull() && !it->times.isNull() && !now.isSameFile(it->times))
            rewatch(path, *it);
        it->times = now;
        if (it->polling)
            it->entries = readEntries(path);
        emit changed(path, QString(), EntriesChanged | ContentWritten);
    }
    updateTimers();
}

} // namespace systemfm
} // namespace orvane

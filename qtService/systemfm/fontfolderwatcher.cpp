#include "fontfolderwatcher.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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

QString systemLimitText()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().trimmed());
}

} // namespace

FontFolderWatcher::FontFolderWatcher(QObject *parent)
    : QObject(parent)
    , m_pollTimer(this)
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

QStringList FontFolderWatcher::folders() const
{
    QStringList result = m_watches.keys() + m_polled.keys();
    std::sort(result.begin(), result.end());
    return result;
}

QStringList FontFolderWatcher::polledFolders() const
{
    QStringList result = m_polled.keys();
    std::sort(result.begin(), result.end());
    return result;
}

void FontFolderWatcher::setFolders(const QStringList &folders)
{
    const QSet<QString> wanted(folders.cbegin(), folders.cend());
    const QStringList watched = m_watches.keys();
    for (const QString &folder : watched) {
        if (!wanted.contains(folder))
            removeWatch(folder);
    }
    const QStringList polled = m_polled.keys();
    for (const QString &folder : polled) {
        if (!wanted.contains(folder))
            m_polled.remove(folder);
    }
    // A folder polled for want of a watch gets one when watches are free again.
    for (const QString &folder : folders) {
        if (m_watches.contains(folder))
            continue;
        const int error = addWatch(folder);
        if (error == 0)
            m_polled.remove(folder);
        else if ((error == ENOSPC || error == EMFILE) && !m_polled.contains(folder) && QFileInfo(folder).isDir())
            m_polled.insert(folder, signature(folder));
    }
    if (!m_polled.isEmpty() && !m_limitTold)
        tellLimit(ENOSPC);
    if (m_polled.isEmpty()) {
        m_pollTimer.stop();
        m_limitTold = false;
    } else if (!m_pollTimer.isActive()) {
        m_pollTimer.start();
    }
}

int FontFolderWatcher::addWatch(const QString &folder)
{
    if (m_fd < 0)
        return EMFILE;
    if (m_watchLimit >= 0 && m_watches.size() >= m_watchLimit)
        return ENOSPC;
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), WatchMask);
    if (wd < 0)
        return errno;
    m_watches.insert(folder, wd);
    QStringList &named = m_foldersByWatch[wd];
    if (!named.contains(folder))
        named.append(folder);
    return 0;
}

void FontFolderWatcher::removeWatch(const QString &folder)
{
    const int wd = m_watches.take(folder);
    auto it = m_foldersByWatch.find(wd);
    if (it == m_foldersByWatch.end())
        return;
    it->removeAll(folder);
    // One inode under two names has one watch: it ends with its last name.
    if (it->isEmpty()) {
        m_foldersByWatch.erase(it);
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
    qDebug().noquote() << "W_0_The system's limit of folder watches (fs.inotify.max_user_watches ="
                       << systemLimitText() + ") is reached:" << m_polled.size()
                       << "folders fontconfig reads are looked at every" << PollMs / 1000
                       << "s instead; raising the limit makes them heard at once";
}

void FontFolderWatcher::readEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    QSet<QString> folderEvents;
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: every folder may have changed.
                for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
                    emit changed(it.key(), QString(), EntriesChanged | ContentWritten);
                continue;
            }
            const QStringList folders = m_foldersByWatch.value(event->wd);
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            int changes = (event->mask & EntryMask) ? int(EntriesChanged) : 0;
            if ((event->mask & WriteMask) && !(event->mask & IN_ISDIR))
                changes |= ContentWritten;
            for (const QString &folder : folders) {
                if (name.isEmpty())
                    folderEvents.insert(folder);
                else if (changes)
                    emit changed(folder, name, changes);
            }
            if (event->mask & IN_IGNORED) {
                // The folder went (or was moved off): its watch is gone.
                for (const QString &folder : folders)
                    m_watches.remove(folder);
                m_foldersByWatch.remove(event->wd);
            }
        }
    }
    for (const QString &folder : qAsConst(folderEvents))
        emit changed(folder, QString(), EntriesChanged);
}

QByteArray FontFolderWatcher::signature(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return QByteArray();
    QByteArrayList entries;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray path = native + '/' + entry->d_name;
        struct stat status;
        if (::stat(path.constData(), &status) != 0)
            continue;
        entries.append(QByteArray(entry->d_name) + '\0' + QByteArray::number(qint64(status.st_size)) + '\0'
                       + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.'
                       + QByteArray::number(qint64(status.st_mtim.tv_nsec)) + '\0'
                       + QByteArray::number(quint64(status.st_ino)));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end());
    return QCryptographicHash::hash(entries.join('\n'), QCryptographicHash::Sha1);
}

void FontFolderWatcher::poll()
{
    for (auto it = m_polled.begin(); it != m_polled.end(); ++it) {
        const QByteArray now = signature(it.key());
        if (now == it.value())
            continue;
        it.value() = now;
        emit changed(it.key(), QString(), EntriesChanged | ContentWritten);
    }
}

} // namespace systemfm
} // namespace orvane

#include "orvmounttable.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mount table field with its octal escapes (\040 for a blank) undone.
QByteArray unescaped(const QByteArray &field)
{
    QByteArray result;
    for (int i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                result.append(char(code));
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    return result;
}

QMutex s_silentMutex;
// Mount point to when it is looked at again.
QHash<QString, qint64> s_silentUntilMs;

} // namespace

namespace {

QByteArray readMountInfo()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

OrvMountTable::OrvMountTable()
    : OrvMountTable(readMountInfo())
{
}

OrvMountTable::OrvMountTable(const QByteArray &mountinfo)
{
    const QList<QByteArray> lines = mountinfo.split('\n');
    for (const QByteArray &line : lines) {
        // ID parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const Mount mount{unescaped(fields.at(4)), fields.at(separator + 1)};
        m_lastAt.insert(mount.point, m_mounts.size());
        m_anyRemote = m_anyRemote || isRemoteType(mount.type);
        m_mounts.append(mount);
    }
}

OrvMountTable OrvMountTable::recent()
{
    static QMutex mutex;
    static OrvMountTable table;
    static bool read = false;
    // The kernel marks an open mount table when a mount comes or goes (poll
    // tells it as POLLPRI, once): the table is read again then, and only
    // then. A table merely a second old could miss a share mounted just
    // before a look through it.
    static const int changes = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    static QElapsedTimer age;
    QMutexLocker locker(&mutex);
    bool stale = !read;
    if (changes >= 0) {
        pollfd watch{changes, POLLPRI, 0};
        if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)))
            stale = true;
    } else if (age.elapsed() >= 1000) {
        stale = true;
    }
    if (stale) {
        table = OrvMountTable();
        read = true;
        age.start();
    }
    return table;
}

OrvMountTable::Mount OrvMountTable::mountOf(const QString &path) const
{
    return mountOfNative(QFile::encodeName(path));
}

OrvMountTable::Mount OrvMountTable::mountOfNative(const QByteArray &native) const
{
    // The longest point the path lies under is its longest prefix, cut at a
    // '/', that is a point; "/" holds whatever no other point does.
    QByteArray prefix = native;
    while (!prefix.isEmpty()) {
        const auto it = m_lastAt.constFind(prefix);
        if (it != m_lastAt.constEnd())
            return m_mounts.at(*it);
        prefix.truncate(qMax(0, prefix.lastIndexOf('/')));
    }
    const auto root = m_lastAt.constFind(QByteArrayLiteral("/"));
    return root != m_lastAt.constEnd() ? m_mounts.at(*root) : Mount();
}

OrvMountTable::Mount OrvMountTable::remoteReached(const QString &path) const
{
    // No path reaches a share where none is mounted, whatever its links.
    if (!m_anyRemote)
        return Mount();
    // Each component is looked at in turn; a link's target takes its place,
    // and a ".." after a link leads out of its target, as in the kernel.
    const QByteArray native = QFile::encodeName(path);
    const QByteArray absolute = native.startsWith('/') ? native : QFile::encodeName(QDir::currentPath()) + '/' + native;
    QList<QByteArray> pending = absolute.split('/');
    QByteArray resolved;
    int links = 0;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            resolved.truncate(qMax(0, resolved.lastIndexOf('/')));
            continue;
        }
        const QByteArray next = resolved + '/' + part;
        const Mount mount = mountOfNative(next);
        if (isRemoteType(mount.type))
            return mount;
        struct stat status;
        if (::lstat(next.constData(), &status) != 0)
            return Mount();
        if (S_ISLNK(status.st_mode)) {
            // As the kernel gives up on a loop.
            if (++links > 40)
                return Mount();
            QByteArray target(int(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, Qt::Uninitialized);
            const ssize_t size = ::readlink(next.constData(), target.data(), size_t(target.size()));
            if (size <= 0 || size >= target.size())
                return Mount();
            target.truncate(int(size));
            if (target.startsWith('/'))
                resolved.clear();
            pending = target.split('/') + pending;
            continue;
        }
        resolved = next;
    }
    return Mount();
}

bool OrvMountTable::isRemoteType(const QByteArray &type)
{
    // An automount point not mounted yet is one too: a look through it is
    // what mounts it, and the file system it brings may be a share.
    static const char *const types[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "coda",
                                        "ncpfs", "gfs2", "ocfs2", "lustre", "vboxsf", "virtiofs", "autofs"};
    if (type == "fuse" || type.startsWith("fuse."))
        return true;
    for (const char *known : types) {
        if (type == known)
            return true;
    }
    return false;
}

void OrvMountTable::setSilent(const QString &mountPoint, int forMs)
{
    QMutexLocker locker(&s_silentMutex);
    if (forMs <= 0) {
        s_silentUntilMs.remove(mountPoint);
        return;
    }
    const qint64 untilMs = QDateTime::currentMSecsSinceEpoch() + forMs;
    qint64 &known = s_silentUntilMs[mountPoint];
    known = qMax(known, untilMs);
}

bool OrvMountTable::isSilent(const QString &mountPoint)
{
    QMutexLocker locker(&s_silentMutex);
    const auto it = s_silentUntilMs.find(mountPoint);
    if (it == s_silentUntilMs.end())
        return false;
    if (QDateTime::currentMSecsSinceEpoch() < *it)
        return true;
    s_silentUntilMs.erase(it);
    return false;
}

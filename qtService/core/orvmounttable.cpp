#include "orvmounttable.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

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

OrvMountTable::OrvMountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    const QByteArray table = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        // ID parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        m_mounts.append({unescaped(fields.at(4)), fields.at(separator + 1)});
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
    const QByteArray native = QFile::encodeName(path);
    Mount best;
    for (const Mount &mount : m_mounts) {
        const bool inside = native == mount.point || mount.point == "/"
            || (native.startsWith(mount.point) && native.size() > mount.point.size()
                && native.at(mount.point.size()) == '/');
        if (inside && mount.point.size() >= best.point.size())
            best = mount;
    }
    return best;
}

OrvMountTable::Mount OrvMountTable::remoteReached(const QString &path) const
{
    // Each component is looked at in turn; a link's target takes its place,
    // and a ".." after a link leads out of its target, as in the kernel.
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            resolved.truncate(qMax(0, resolved.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = resolved + QLatin1Char('/') + part;
        const Mount mount = mountOf(next);
        if (isRemoteType(mount.type))
            return mount;
        const QByteArray native = QFile::encodeName(next);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0)
            return Mount();
        if (S_ISLNK(status.st_mode)) {
            // As the kernel gives up on a loop.
            if (++links > 40)
                return Mount();
            QByteArray target(int(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, Qt::Uninitialized);
            const ssize_t size = ::readlink(native.constData(), target.data(), size_t(target.size()));
            if (size <= 0 || size >= target.size())
                return Mount();
            target.truncate(int(size));
            const QString link = QFile::decodeName(target);
            if (link.startsWith(QLatin1Char('/')))
                resolved.clear();
            pending = link.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        resolved = next;
    }
    return Mount();
}

bool OrvMountTable::isRemoteType(const QByteArray &type)
{
    static const char *const types[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "coda",
                                        "ncpfs", "gfs2", "ocfs2", "lustre", "vboxsf", "virtiofs"};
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

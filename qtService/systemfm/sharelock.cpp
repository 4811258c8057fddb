#include "sharelock.h"

#include "orvmounttable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

// The parent of a process, from /proc; 0 when it cannot be told.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The program's name may hold blanks: the fields after it are the
    // state, then the parent.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

} // namespace

QString ShareLock::lockPath(const QString &point)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || point.isEmpty())
        return QString();
    const QByteArray name = QCryptographicHash::hash(QFile::encodeName(point), QCryptographicHash::Sha1).toHex();
    return runtime + QLatin1String("/orvane-shares/") + QString::fromLatin1(name) + QLatin1String(".lock");
}

bool ShareLock::hold(const QString &point)
{
    // Kept open for the life of the process: closing any descriptor of the
    // file would let go of the lock.
    static QMutex mutex;
    static QSet<QString> held;
    const QMutexLocker locker(&mutex);
    if (held.contains(point))
        return true;
    const QString path = lockPath(point);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // Shared with the other children of the same start: nobody takes a
    // write lock (leftHolder() only asks for one), so this never waits.
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return false;
    }
    held.insert(point);
    return true;
}

qint64 ShareLock::leftHolder(const QString &point)
{
    const QString path = lockPath(point);
    if (path.isEmpty())
        return 0;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
    ::close(fd);
    if (!asked || lock.l_type == F_UNLCK || lock.l_pid <= 0)
        return 0;
    return parentOf(lock.l_pid) == qint64(::getpid()) ? 0 : qint64(lock.l_pid);
}

QStringList ShareLock::heldShares()
{
    QStringList shares;
    // Kept while walked: mounts() refers into the table.
    const OrvMountTable table = OrvMountTable::recent();
    for (const OrvMountTable::Mount &mount : table.mounts()) {
        const QString point = QFile::decodeName(mount.point);
        if (OrvMountTable::isRemoteType(mount.type) && !shares.contains(point) && leftHolder(point) != 0)
            shares.append(point);
    }
    return shares;
}

} // namespace systemfm
} // namespace orvane

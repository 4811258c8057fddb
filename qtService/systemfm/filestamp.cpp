#include "filestamp.h"

#include <QFile>

#include <climits>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace systemfm {

namespace {

// The kernel's own bound on links followed in one name.
constexpr int MostLinks = 40;
constexpr qint64 NsPerSecond = 1000000000;
// Device, inode, size, modification and change time (seconds, then ns).
constexpr int StoredValues = 7;

// Unsigned, so that a time past what 64 bits of ns hold wraps the same way
// for a look and for a stored stamp, not undefined.
qint64 nanoseconds(qint64 seconds, qint64 ns)
{
    return qint64(quint64(seconds) * quint64(NsPerSecond) + quint64(ns));
}

qint64 nanoseconds(const struct timespec &time)
{
    return nanoseconds(qint64(time.tv_sec), qint64(time.tv_nsec));
}

// Seconds and ns within the second, as the system keeps a time.
void split(qint64 ns, qint64 *seconds, qint64 *rest)
{
    *seconds = ns / NsPerSecond;
    *rest = ns % NsPerSecond;
    if (*rest < 0) {
        *seconds -= 1;
        *rest += NsPerSecond;
    }
}

} // namespace

FileStamp::FileStamp(quint64 inode, Kind kind)
    : m_inode(inode)
    , m_kind(kind)
{
}

FileStamp FileStamp::of(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return name.isEmpty() ? FileStamp() : at(AT_FDCWD, name.constData());
}

FileStamp FileStamp::at(int folderFd, const char *name)
{
    QByteArray current(name);
    qint64 linksChangedNs = std::numeric_limits<qint64>::min();
    struct stat status;
    for (int links = 0;; ++links) {
        if (::fstatat(folderFd, current.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return FileStamp();
        if (!S_ISLNK(status.st_mode))
            break;
        if (links == MostLinks)
            return FileStamp();
        // A link made or pointed elsewhere changes what the name holds,
        // however old the file it points at.
        linksChangedNs = qMax(linksChangedNs, nanoseconds(status.st_ctim));
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(folderFd, current.constData(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target)
            return FileStamp();
        // A relative target lies in the link's own folder.
        const int slash = current.lastIndexOf('/');
        if (target[0] == '/' || slash < 0)
            current = QByteArray(target, int(length));
        else
            current = current.left(slash + 1) + QByteArray(target, int(length));
    }
    FileStamp stamp;
    stamp.m_device = quint64(status.st_dev);
    stamp.m_inode = quint64(status.st_ino);
    stamp.m_size = qint64(status.st_size);
    stamp.m_modifiedNs = nanoseconds(status.st_mtim);
    stamp.m_changedNs = qMax(nanoseconds(status.st_ctim), linksChangedNs);
    stamp.m_kind = S_ISREG(status.st_mode) ? File : S_ISDIR(status.st_mode) ? Folder : Other;
    return stamp;
}

FileStamp FileStamp::ofFolder(const QString &path)
{
    FileStamp stamp = of(path);
    stamp.m_size = 0;
    stamp.m_changedNs = 0;
    return stamp;
}

QByteArray FileStamp::toBytes() const
{
    if (isNull())
        return QByteArray();
    qint64 values[StoredValues] = {qint64(m_device), qint64(m_inode), m_size};
    split(m_modifiedNs, &values[3], &values[4]);
    split(m_changedNs, &values[5], &values[6]);
    QByteArray bytes(reinterpret_cast<const char *>(values), sizeof values);
    if (m_kind != File)
        bytes.append(char(m_kind));
    return bytes;
}

FileStamp FileStamp::fromBytes(const QByteArray &bytes)
{
    const int size = int(sizeof(qint64)) * StoredValues;
    if (bytes.size() != size && bytes.size() != size + 1)
        return FileStamp();
    qint64 values[StoredValues];
    std::memcpy(values, bytes.constData(), sizeof values);
    FileStamp stamp;
    stamp.m_kind = bytes.size() == size ? File : Kind(quint8(bytes.at(size)));
    if (stamp.m_kind == None || stamp.m_kind > Unreadable)
        return FileStamp();
    stamp.m_device = quint64(values[0]);
    stamp.m_inode = quint64(values[1]);
    stamp.m_size = values[2];
    stamp.m_modifiedNs = nanoseconds(values[3], values[4]);
    stamp.m_changedNs = nanoseconds(values[5], values[6]);
    return stamp;
}

} // namespace systemfm
} // namespace orvane

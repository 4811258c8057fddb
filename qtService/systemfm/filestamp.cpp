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

// Takes into `latest` the change times of the links met on the way to what
// `path` names: each folder of it and itself, as the system resolves them,
// and the same of their targets. -1 when it cannot be followed (a link to
// nothing, a loop); 1 when the name itself is no link, its look in `last`;
// else 0.
int addLinkChanges(int folderFd, const QByteArray &path, int *linksLeft, qint64 *latest, struct stat *last)
{
    int result = 0;
    for (int end = 0; end >= 0;) {
        end = path.indexOf('/', end + 1);
        const QByteArray prefix = end < 0 ? path : path.left(end);
        // "//" and a closing "/" name what stands before them.
        if (prefix.isEmpty() || prefix.endsWith('/'))
            continue;
        struct stat status;
        if (::fstatat(folderFd, prefix.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (!S_ISLNK(status.st_mode)) {
            if (end < 0) {
                *last = status;
                result = 1;
            }
            continue;
        }
        if (--*linksLeft < 0)
            return -1;
        // A link made or pointed elsewhere changes what the name holds,
        // however old the file it points at.
        *latest = qMax(*latest, nanoseconds(status.st_ctim));
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(folderFd, prefix.constData(), target, sizeof target);
        if (length <= 0 || size_t(length) >= sizeof target)
            return -1;
        // A relative target lies in the link's own folder.
        const int slash = prefix.lastIndexOf('/');
        const QByteArray resolved = target[0] == '/' || slash < 0
            ? QByteArray(target, int(length))
            : prefix.left(slash + 1) + QByteArray(target, int(length));
        if (addLinkChanges(folderFd, resolved, linksLeft, latest, last) < 0)
            return -1;
    }
    return result;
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
    qint64 linksChangedNs = std::numeric_limits<qint64>::min();
    int linksLeft = MostLinks;
    struct stat status;
    const int found = addLinkChanges(folderFd, QByteArray(name), &linksLeft, &linksChangedNs, &status);
    if (found < 0 || (found == 0 && ::fstatat(folderFd, name, &status, 0) != 0))
        return FileStamp();
    return fromStatus(status, qMax(nanoseconds(status.st_ctim), linksChangedNs));
}

FileStamp FileStamp::ofFolder(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return FileStamp();
    FileStamp stamp = fromStatus(status, 0);
    stamp.m_size = 0;
    return stamp;
}

FileStamp FileStamp::fromStatus(const struct stat &status, qint64 changedNs)
{
    FileStamp stamp;
    stamp.m_device = quint64(status.st_dev);
    stamp.m_inode = quint64(status.st_ino);
    stamp.m_size = qint64(status.st_size);
    stamp.m_modifiedNs = nanoseconds(status.st_mtim);
    stamp.m_changedNs = changedNs;
    stamp.m_kind = S_ISREG(status.st_mode) ? File : S_ISDIR(status.st_mode) ? Folder : Other;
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

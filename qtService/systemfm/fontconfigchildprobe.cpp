#include "fontconfigchildprobe.h"

#include "fontconfigpaths.h"
#include "orvmounttable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QVector>
#include <QRegularExpression>

#include <climits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orvane {
namespace systemfm {

namespace {

// The names in a folder of /proc, without a look at what each leads to: a
// listing that tells the entries' kinds stats each descriptor's file, which
// may be a folder on a share that does not answer.
QStringList procEntries(const QString &folder)
{
    QStringList entries;
    if (DIR *listing = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(listing)) {
            if (entry->d_name[0] != '.')
                entries.append(QString::fromLatin1(entry->d_name));
        }
        ::closedir(listing);
    }
    return entries;
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a task sleeps while it opens or reads a named pipe that no one
// writes: it waits for another program, which is never progress.
bool waitsForPipe(const QByteArray &waitChannel)
{
    return waitChannel == "wait_for_partner" || waitChannel == "pipe_read" || waitChannel == "pipe_wait"
        || waitChannel == "pipe_wait_readable";
}

// Where a task sleeps while a network or FUSE file system answers its
// request: FUSE, NFS and its RPC layer, SMB, 9p.
bool waitsForMount(const QByteArray &waitChannel)
{
    static const char *const prefixes[] = {"request_wait_answer", "fuse_", "rpc_wait", "nfs", "cifs_", "smb2_",
                                           "wait_for_response", "p9_", "ceph_"};
    for (const char *prefix : prefixes) {
        if (waitChannel.startsWith(prefix))
            return true;
    }
    return false;
}

// Where a task sleeps while it waits for a file lock another process holds:
// fontconfig locks a folder's cache while it reads the folder.
bool isLockWait(const QByteArray &waitChannel)
{
    return waitChannel == "fcntl_setlk" || waitChannel == "do_lock_file_wait" || waitChannel == "locks_lock_inode_wait"
        || waitChannel == "posix_lock_inode_wait" || waitChannel == "locks_lock_file_wait";
}

// A file of the process in /proc, or of one thread of it: the counters of
// a thread are its own, where the process's add up all of its threads.
QString procFile(qint64 pid, qint64 thread, const char *name)
{
    return thread != 0 ? QStringLiteral("/proc/%1/task/%2/%3").arg(pid).arg(thread).arg(QLatin1String(name))
                       : QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name));
}

} // namespace

void FontconfigChildProbe::reset(qint64 nowMs)
{
    m_counters.clear();
    m_waitChannel.clear();
    m_quietSinceMs = nowMs;
    m_lastQuietMs = 0;
}

FontconfigChildProbe::Verdict FontconfigChildProbe::look(qint64 pid, qint64 nowMs, qint64 thread)
{
    m_waitChannel = readProcFile(procFile(pid, thread, "wchan")).trimmed();
    if (waitsForPipe(m_waitChannel))
        return WaitsForPipe;
    char state = 0;
    QByteArray counters;
    const QByteArray stat = readProcFile(procFile(pid, thread, "stat"));
    const int nameEnd = stat.lastIndexOf(')');
    if (nameEnd >= 0) {
        const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
        if (fields.size() > 12) {
            state = fields.at(0).isEmpty() ? 0 : fields.at(0).at(0);
            counters = fields.at(11) + ' ' + fields.at(12); // user and system time
        }
    }
    const QList<QByteArray> io = readProcFile(procFile(pid, thread, "io")).split('\n');
    for (const QByteArray &line : io) {
        if (line.startsWith("rchar:") || line.startsWith("syscr:"))
            counters += ' ' + line.mid(6).trimmed();
    }
    if (state == 'R' || counters != m_counters) {
        m_counters = counters;
        m_lastQuietMs = nowMs - m_quietSinceMs;
        m_quietSinceMs = nowMs;
        return Working;
    }
    const qint64 quiet = quietMs(nowMs);
    if (quiet < MountQuietMs)
        return Working;
    if (isLockWait(m_waitChannel))
        return WaitsForLock;
    if (waitsForMount(m_waitChannel))
        return WaitsForMount;
    // The kernel holds a look-up behind another process's look-up of the
    // same name, and behind a lock of its folder, outside the file system's
    // own code (d_alloc_parallel): a share's worker asking first keeps the
    // child from ever reaching the share itself. The path it waits on tells.
    const QString waited = waitedPath(pid, thread);
    if (!waited.isEmpty() && !OrvMountTable::recent().remoteReached(waited).point.isEmpty())
        return WaitsForMount;
    const QStringList folders = openFolders(pid);
    if (!folders.isEmpty() && !OrvMountTable::recent().remoteReached(folders.last()).point.isEmpty())
        return WaitsForMount;
    return quiet < StallMs ? Working : Held;
}

QString FontconfigChildProbe::waitText() const
{
    if (m_waitChannel.isEmpty() || m_waitChannel == "0")
        return QString();
    return QLatin1String(" (waiting in ") + QString::fromLatin1(m_waitChannel) + QLatin1Char(')');
}

QStringList FontconfigChildProbe::openFolders(qint64 pid)
{
    QStringList folders;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = procEntries(fds);
    for (const QString &fd : entries) {
        const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd)).split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("flags:"))
                continue;
            bool ok = false;
            const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok && (flags & O_DIRECTORY))
                folders.append(FontconfigPaths::linkTarget(fds + QLatin1Char('/') + fd));
        }
    }
    return folders;
}

QString FontconfigChildProbe::waitedPath(qint64 pid, qint64 thread)
{
    // The calls that name a path, with the place of the path among their
    // arguments; where it is the second, the first is the folder it is
    // relative to.
    struct PathCall {
        long number;
        int argument;
    };
    static const PathCall calls[] = {
#if defined(__x86_64__)
        {2, 0},   // open
        {4, 0},   // stat
        {6, 0},   // lstat
        {21, 0},  // access
        {89, 0},  // readlink
        {257, 1}, // openat
        {262, 1}, // newfstatat
        {267, 1}, // readlinkat
        {269, 1}, // faccessat
        {332, 1}, // statx
        {439, 1}, // faccessat2
#elif defined(__aarch64__)
        {48, 1},  // faccessat
        {56, 1},  // openat
        {78, 1},  // readlinkat
        {79, 1},  // newfstatat
        {291, 1}, // statx
        {439, 1}, // faccessat2
#endif
    };
    // "number arg0 arg1 ... sp pc", the arguments in hexadecimal.
    const QList<QByteArray> fields = readProcFile(procFile(pid, thread, "syscall")).trimmed().split(' ');
    bool ok = false;
    const long number = fields.value(0).toLong(&ok);
    if (!ok)
        return QString();
    int argument = -1;
    for (const PathCall &call : calls) {
        if (call.number == number)
            argument = call.argument;
    }
    if (argument < 0 || fields.size() < argument + 2)
        return QString();
    const quint64 address = fields.at(argument + 1).mid(2).toULongLong(&ok, 16);
    if (!ok || address == 0)
        return QString();
    QFile memory(QStringLiteral("/proc/%1/mem").arg(pid));
    if (!memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !memory.seek(qint64(address)))
        return QString();
    const QByteArray bytes = memory.read(PATH_MAX);
    const int end = bytes.indexOf('\0');
    if (end <= 0)
        return QString();
    QString path = QFile::decodeName(bytes.left(end));
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // Relative to the folder the call names, or to the working folder.
    // The folder is an int: only the register's lower half tells.
    const int folder = argument == 1 ? int(qint32(quint32(fields.at(1).mid(2).toULongLong(&ok, 16)))) : AT_FDCWD;
    const QString base = folder != AT_FDCWD
        ? FontconfigPaths::linkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(folder))
        : FontconfigPaths::linkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
    if (base.isEmpty())
        return QString();
    return QDir::cleanPath(base + QLatin1Char('/') + path);
}

bool FontconfigChildProbe::waitsForLock(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList entries = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : entries) {
        if (isLockWait(readProcFile(tasks + QLatin1Char('/') + task + QLatin1String("/wchan")).trimmed()))
            return true;
    }
    return false;
}

QString FontconfigChildProbe::openCacheFile(qint64 pid)
{
    // fontconfig names a cache by a hash of its folder, and opens it for
    // reading and writing only to lock it.
    static const QRegularExpression cacheName(QStringLiteral("^[0-9a-f]{32}-[^/]*\\.cache-[0-9]+$"));
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = procEntries(fds);
    for (const QString &fd : entries) {
        const QString target = FontconfigPaths::linkTarget(fds + QLatin1Char('/') + fd);
        if (!cacheName.match(QFileInfo(target).fileName()).hasMatch())
            continue;
        const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd)).split('\n');
        for (const QByteArray &line : lines) {
            bool ok = false;
            const uint flags = line.startsWith("flags:") ? line.mid(6).trimmed().toUInt(&ok, 8) : 0;
            if (ok && (flags & O_ACCMODE) == O_RDWR)
                return target;
        }
    }
    return QString();
}

QString FontconfigChildProbe::lockHolder(const QString &file, qint64 *holderPid)
{
    if (holderPid)
        *holderPid = 0;
    struct stat status;
    if (file.isEmpty() || ::stat(QFile::encodeName(file).constData(), &status) != 0)
        return QString();
    // "1: POSIX  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has
    // "->" after the number.
    const QByteArray where = QByteArray::number(qulonglong(major(status.st_dev)), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(qulonglong(minor(status.st_dev)), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(qulonglong(status.st_ino));
    const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/locks")).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) == "->" || fields.at(5) != where)
            continue;
        const qint64 pid = fields.at(4).toLongLong();
        if (holderPid)
            *holderPid = pid;
        const QString name = QString::fromLocal8Bit(readProcFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
        return QStringLiteral("%1 (%2)").arg(name.isEmpty() ? QStringLiteral("a program") : name).arg(pid);
    }
    return QString();
}

QStringList FontconfigChildProbe::specialFiles(const QString &folder)
{
    QStringList files;
    const QByteArray native = QFile::encodeName(folder);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return files;
    while (const dirent *entry = ::readdir(dir)) {
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat status;
            if (::fstatat(::dirfd(dir), entry->d_name, &status, 0) != 0)
                continue;
            type = S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode)
                    || S_ISBLK(status.st_mode)
                ? DT_FIFO
                : DT_REG;
        }
        if (type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK)
            files.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return files;
}

bool FontconfigChildProbe::pipesRemain(const QStringList &files)
{
    for (const QString &file : files) {
        struct stat status;
        if (::stat(QFile::encodeName(file).constData(), &status) == 0
            && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode)
                || S_ISBLK(status.st_mode)))
            return true;
    }
    return false;
}

QString FontconfigChildProbe::mountPointOf(const QString &path, QByteArray *type)
{
    const OrvMountTable::Mount mount = OrvMountTable().mountOf(path);
    if (type)
        *type = mount.type;
    return QFile::decodeName(mount.point);
}

} // namespace systemfm
} // namespace orvane

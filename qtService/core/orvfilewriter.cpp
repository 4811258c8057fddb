#include "orvfilewriter.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of data at offset (or at the file's position when offset < 0).
// A disk that fills takes part of a write without an error; only the write
// of the rest fails, and then with the system's reason in errno.
bool writeAll(int descriptor, const char *data, qint64 size, qint64 offset = -1)
{
    while (size > 0) {
        const ssize_t written = offset < 0 ? ::write(descriptor, data, size_t(size))
                                           : ::pwrite(descriptor, data, size_t(size), off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
        if (offset >= 0)
            offset += written;
    }
    return true;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Linux follows no more links than this in one path.
const int MaximumLinks = 40;

// A name a writer gives its temporary for name: ".NAME.tmp-" and a random
// number in base 36.
QByteArray temporaryName(const QByteArray &name)
{
    return '.' + name + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
}

// The name a temporary stands for when entry is one (".NAME.tmp-" and one to
// seven letters or digits of base 36), else an empty text.
QByteArray temporaryOwner(const char *entry)
{
    static const char marker[] = ".tmp-";
    const char *found = std::strstr(entry, marker);
    if (entry[0] != '.' || !found || found == entry + 1)
        return QByteArray();
    // The last marker: a name may hold one too.
    for (const char *next = found; (next = std::strstr(next + 1, marker));)
        found = next;
    const char *suffix = found + sizeof(marker) - 1;
    const size_t length = std::strlen(suffix);
    if (length < 1 || length > 7
        || !std::all_of(suffix, suffix + length, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }))
        return QByteArray();
    return QByteArray(entry + 1, int(found - entry - 1));
}

// The temporaries in a folder, by the name they stand for.
using Temporaries = QHash<QByteArray, QList<QByteArray>>;

Temporaries listTemporaries(int folderDescriptor)
{
    Temporaries found;
    const int listed = ::openat(folderDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!folder) {
        if (listed >= 0)
            ::close(listed);
        return found;
    }
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const QByteArray owner = temporaryOwner(entry->d_name);
        if (!owner.isEmpty())
            found[owner].append(QByteArray(entry->d_name));
    }
    ::closedir(folder);
    return found;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary entry when no live writer holds it locked: its
// writer died (was killed, or the machine stopped) before it was done.
// False while a writer still has it.
bool removeIfStale(int folderDescriptor, const QByteArray &entry)
{
    int descriptor = ::openat(folderDescriptor, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES)
        descriptor = ::openat(folderDescriptor, entry.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT;
    struct stat locked {};
    struct stat named {};
    bool gone = true; // anything but a file is no writer's
    if (::fstat(descriptor, &locked) == 0 && S_ISREG(locked.st_mode)) {
        gone = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0
               && ::fstatat(folderDescriptor, entry.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
               && sameFile(locked, named) && ::unlinkat(folderDescriptor, entry.constData(), 0) == 0;
    }
    ::close(descriptor);
    return gone;
}

// Where the file system has unnamed temporaries, only a writer that died in
// the moment between naming its file and renaming it leaves one behind, so
// such a folder is read once per process, not on every write (tens of
// thousands of files written into one folder read it as often): what that
// reading found waits here until its name is written.
class UnnamedFolders
{
public:
    // Whether the folder is one of them; its temporaries of name, as it held
    // them when this process first wrote into it, go to entries once.
    bool take(int folderDescriptor, const QByteArray &name, QList<QByteArray> *entries)
    {
        Key key;
        if (!keyOf(folderDescriptor, &key))
            return false;
        QMutexLocker locker(&m_mutex);
        const auto it = m_folders.find(key);
        if (it == m_folders.end())
            return false;
        *entries = it->take(name);
        return true;
    }

    // The temporaries a writer's first reading of the folder found and left.
    void remember(int folderDescriptor, const Temporaries &temporaries)
    {
        Key key;
        if (!keyOf(folderDescriptor, &key))
            return;
        QMutexLocker locker(&m_mutex);
        Temporaries &known = m_folders[key];
        for (auto it = temporaries.cbegin(); it != temporaries.cend(); ++it) {
            for (const QByteArray &entry : it.value()) {
                if (!known[it.key()].contains(entry))
                    known[it.key()].append(entry);
            }
        }
    }

private:
    using Key = QByteArray;

    // The folder's device and inode, and its birth where the file system
    // keeps one: a folder made later in the place of a removed one may get
    // its inode again.
    static bool keyOf(int folderDescriptor, Key *key)
    {
        struct statx folder {};
        if (::statx(folderDescriptor, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &folder) != 0)
            return false;
        const bool born = folder.stx_mask & STATX_BTIME;
        const quint64 parts[] = {quint64(folder.stx_dev_major) << 32 | folder.stx_dev_minor, quint64(folder.stx_ino),
                                 born ? quint64(folder.stx_btime.tv_sec) : 0, born ? quint64(folder.stx_btime.tv_nsec) : 0};
        *key = QByteArray(reinterpret_cast<const char *>(parts), int(sizeof(parts)));
        return true;
    }

    QMutex m_mutex;
    QHash<Key, Temporaries> m_folders;
};

UnnamedFolders &unnamedFolders()
{
    static UnnamedFolders folders;
    return folders;
}

// The path at the end of the chain of the user's own links that begins at
// path; errno when the chain loops or a link cannot be read.
int followLinks(const QByteArray &path, QByteArray *end)
{
    QByteArray current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(current.constData(), &info) != 0 || !S_ISLNK(info.st_mode) || info.st_uid != ::geteuid())
            break;
        if (hops == MaximumLinks)
            return ELOOP;
        QByteArray target(int(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return errno;
        if (length >= target.size())
            return ENAMETOOLONG; // the link changed while it was read
        target.truncate(int(length));
        if (!target.startsWith('/')) {
            const int slash = current.lastIndexOf('/');
            target.prepend(slash < 0 ? QByteArray() : current.left(slash + 1));
        }
        current = target;
    }
    *end = current;
    return 0;
}

} // namespace

OrvFileWriter::OrvFileWriter(const QString &path)
    : m_path(path)
{
}

OrvFileWriter::OrvFileWriter(int folderDescriptor, const QString &name)
    : m_path(name)
    , m_inGivenFolder(true)
{
    m_givenFolder = ::fcntl(folderDescriptor, F_DUPFD_CLOEXEC, 0);
    m_givenFolderError = m_givenFolder < 0 ? errno : 0;
}

OrvFileWriter::~OrvFileWriter()
{
    cancel();
    if (m_givenFolder >= 0)
        ::close(m_givenFolder);
}

bool OrvFileWriter::fail(int error)
{
    m_error = qt_error_string(error);
    cancel();
    return false;
}

// Opens the folder of the file at the end of the path's links; name gets
// the file's name in it.
bool OrvFileWriter::openFolder(QByteArray *name)
{
    if (m_inGivenFolder) {
        if (m_givenFolder < 0)
            return fail(m_givenFolderError);
        *name = encoded(m_path);
        m_folder = ::fcntl(m_givenFolder, F_DUPFD_CLOEXEC, 0);
    } else {
        QByteArray end;
        const int error = followLinks(encoded(m_path), &end);
        if (error != 0)
            return fail(error);
        const int slash = end.lastIndexOf('/');
        *name = end.mid(slash + 1);
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : end.left(slash);
        m_folder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_folder < 0)
        return fail(errno);
    if (name->isEmpty() || *name == "." || *name == "..")
        return fail(EISDIR);
    return true;
}

bool OrvFileWriter::open()
{
    cancel();
    m_error.clear();
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("No file name given");
        return false;
    }
    if (!openFolder(&m_name))
        return false;

    struct stat old {};
    const bool exists = ::fstatat(m_folder, m_name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        return fail(errno);
    if (exists && S_ISDIR(old.st_mode))
        return fail(EISDIR);
    const bool replacesFile = exists && S_ISREG(old.st_mode);
    // What a plain write of the file would be told, root's rights included.
    if (replacesFile && ::faccessat(m_folder, m_name.constData(), W_OK, AT_EACCESS) != 0)
        return fail(errno);

    Temporaries left;
    const bool knownFolder = removeStaleTemporaries(m_name, &left);
    if (!createTemporary(m_name, m_newFileMode))
        return false;
    if (!knownFolder && m_temporary.isEmpty())
        unnamedFolders().remember(m_folder, left);
    // The file keeps its mode: a private file stays private.
    if (replacesFile && ::fchmod(m_descriptor, old.st_mode & 07777) != 0)
        return fail(errno);
    return true;
}

// An unnamed file in the folder where the file system has them, else a
// named one; either is locked while this writer has it, so that no other
// writer takes it for a dead one's.
bool OrvFileWriter::createTemporary(const QByteArray &name, int mode)
{
    m_descriptor = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (m_descriptor >= 0) {
        (void)::flock(m_descriptor, LOCK_EX | LOCK_NB);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail(errno);

    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(name);
        const int descriptor = ::openat(m_folder, candidate.constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno);
        }
        // Another writer may have found the file unlocked in the moment
        // before the lock and be removing it: then this one takes another.
        struct stat made {};
        struct stat named {};
        const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        if (locked && ::fstat(descriptor, &made) == 0
            && ::fstatat(m_folder, candidate.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(made, named)) {
            m_descriptor = descriptor;
            m_temporary = candidate;
            return true;
        }
        ::close(descriptor);
    }
    return fail(EEXIST);
}

// Gives the unnamed temporary a name beside the target; rename() cannot take
// an unnamed file.
bool OrvFileWriter::nameTemporary(const QByteArray &name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(name);
        int linked = ::linkat(AT_FDCWD, self.constData(), m_folder, candidate.constData(), AT_SYMLINK_FOLLOW);
        // Without /proc only root may link a descriptor.
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(m_descriptor, "", m_folder, candidate.constData(), AT_EMPTY_PATH);
        if (linked == 0) {
            m_temporary = candidate;
            return true;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    return fail(EEXIST);
}

// Removes the temporaries of name that no live writer holds locked. In a
// folder known to have unnamed temporaries those this process found there
// at first are looked at; in any other the folder is read, and what it holds
// for other names, or still being written, goes to left. True for a known
// folder.
bool OrvFileWriter::removeStaleTemporaries(const QByteArray &name, Temporaries *left) const
{
    QList<QByteArray> entries;
    const bool known = unnamedFolders().take(m_folder, name, &entries);
    if (!known) {
        *left = listTemporaries(m_folder);
        entries = left->take(name);
    }
    QList<QByteArray> live;
    for (const QByteArray &entry : qAsConst(entries)) {
        if (!removeIfStale(m_folder, entry))
            live.append(entry);
    }
    if (live.isEmpty())
        return known;
    if (known)
        unnamedFolders().remember(m_folder, Temporaries{{name, live}});
    else
        left->insert(name, live);
    return known;
}

bool OrvFileWriter::write(const char *data, qint64 size)
{
    if (m_descriptor < 0)
        return false;
    return writeAll(m_descriptor, data, size) || fail(errno);
}

bool OrvFileWriter::writeAt(qint64 offset, const char *data, qint64 size)
{
    if (m_descriptor < 0 || offset < 0)
        return false;
    return writeAll(m_descriptor, data, size, offset) || fail(errno);
}

bool OrvFileWriter::commit()
{
    if (m_descriptor < 0)
        return false;
    // The data reaches the disk before the name does: after a crash the
    // target is the old file or the whole new one.
    if (::fsync(m_descriptor) != 0)
        return fail(errno);
    if (m_temporary.isEmpty() && !nameTemporary(m_name))
        return false;
    // Renamed while still open, so still locked: no other writer removes it
    // as a dead one's on the way.
    if (::renameat(m_folder, m_temporary.constData(), m_folder, m_name.constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    // The data is on the disk already: closing cannot lose it.
    ::close(m_descriptor);
    m_descriptor = -1;
    // File systems that keep no folder on a disk cannot sync one, nor need to.
    if (m_folderSynced && ::fsync(m_folder) != 0 && errno != EINVAL && errno != EOPNOTSUPP)
        return fail(errno);
    cancel();
    return true;
}

void OrvFileWriter::cancel()
{
    const int error = errno;
    // Removed before it is closed, that is unlocked.
    if (!m_temporary.isEmpty())
        ::unlinkat(m_folder, m_temporary.constData(), 0);
    m_temporary.clear();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    if (m_folder >= 0)
        ::close(m_folder);
    m_folder = -1;
    errno = error;
}

bool OrvFileWriter::save(const QString &path, const QByteArray &bytes, QString *errorString, int newFileMode)
{
    OrvFileWriter writer(path);
    writer.setNewFileMode(newFileMode);
    const bool saved = writer.open() && writer.write(bytes) && writer.commit();
    if (!saved && errorString)
        *errorString = writer.errorString();
    return saved;
}

bool OrvFileWriter::append(const QString &path, const QByteArray &bytes, QString *errorString)
{
    const int descriptor = ::open(encoded(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    int error = 0;
    if (descriptor < 0) {
        error = errno;
    } else {
        struct stat before {};
        const bool sized = ::fstat(descriptor, &before) == 0;
        if (!sized || !writeAll(descriptor, bytes.constData(), bytes.size())) {
            error = errno;
            if (sized && ::ftruncate(descriptor, before.st_size) != 0)
                qWarning("E_0_Cannot cut %s back to its last whole entry", qUtf8Printable(path));
        }
        if (::close(descriptor) != 0 && error == 0)
            error = errno;
    }
    if (error != 0 && errorString)
        *errorString = qt_error_string(error);
    return error == 0;
}

bool OrvFileWriter::syncFolder(const QString &folder, QString *errorString)
{
    const int descriptor = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = descriptor < 0 ? errno : 0;
    if (descriptor >= 0) {
        if (::fsync(descriptor) != 0 && errno != EINVAL && errno != EOPNOTSUPP)
            error = errno;
        ::close(descriptor);
    }
    if (error != 0 && errorString)
        *errorString = qt_error_string(error);
    return error == 0;
}

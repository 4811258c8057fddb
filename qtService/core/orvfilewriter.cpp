#include "orvfilewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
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

} // namespace

OrvFileWriter::OrvFileWriter(const QString &path)
    : m_path(path)
{
}

OrvFileWriter::~OrvFileWriter()
{
    cancel();
}

bool OrvFileWriter::fail(int error)
{
    m_error = qt_error_string(error);
    cancel();
    return false;
}

bool OrvFileWriter::open()
{
    cancel();
    m_error.clear();
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("No file name given");
        return false;
    }
    m_target = m_path;
    struct stat link {};
    if (::lstat(encoded(m_path).constData(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == ::geteuid())
        m_target = QFileInfo(m_path).symLinkTarget();

    const QFileInfo target(m_target);
    const QString stem = target.absoluteDir().filePath(QLatin1Char('.') + target.fileName() + QLatin1String(".tmp-"));
    for (int attempt = 0; attempt < 100 && m_descriptor < 0; ++attempt) {
        const QString candidate = stem + QString::number(QRandomGenerator::global()->generate(), 36);
        m_descriptor = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              mode_t(m_newFileMode));
        if (m_descriptor >= 0)
            m_temporary = candidate;
        else if (errno != EEXIST)
            return fail(errno);
    }
    if (m_descriptor < 0)
        return fail(EEXIST);

    // The file keeps its mode: a private file stays private.
    struct stat old {};
    if (::stat(encoded(m_target).constData(), &old) == 0 && ::fchmod(m_descriptor, old.st_mode & 07777) != 0)
        return fail(errno);
    return true;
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
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::close(descriptor) != 0
        || std::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0)
        return fail(errno);
    m_temporary.clear();
    return true;
}

void OrvFileWriter::cancel()
{
    const int error = errno;
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.isEmpty())
        ::unlink(encoded(m_temporary).constData());
    m_temporary.clear();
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

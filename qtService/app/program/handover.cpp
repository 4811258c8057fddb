/*
 * Carries a port number, or the reason there is none, from a starting service to the launcher that
 * waits for it. The launcher creates the file and the semaphore, waits, reads the file and
 * releases both. The service writes its report first and posts afterwards, as the post is what
 * sends the launcher to the file. Both sides work out the semaphore's name from the file's path,
 * so they must use the identical string.
 */
#include "handover.h"

#include "orvfilewriter.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

QString HandOver::portFilePath(qint64 launcherPid)
{
    // The runtime folder is private to the user (0700), unlike the shared
    // temporary folder where another user could plant the file first.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + QString::number(launcherPid)
                                    + QLatin1String(".port"));
}

QString HandOver::semaphoreName(const QString &portFilePath)
{
    // Hashing turns a path of whatever length, slashes included, into a fixed name: 8 characters
    // of prefix and 30 of the 40 digits make 38.
    const QByteArray hash =
        QCryptographicHash::hash(portFilePath.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QLatin1String("/orvane-") + QString::fromLatin1(hash.left(30));
}

bool HandOver::create(const QString &portFilePath, QString *errorString)
{
    release();
    const QByteArray path = QFile::encodeName(portFilePath);
    const int fd = ::open(path.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errorString)
            *errorString = qt_error_string(errno);
        return false;
    }
    ::close(fd);
    // Kept only once the file is this object's own: after a failed open, release() finds no path
    // and leaves the existing file alone. If the semaphore fails below, release() still removes
    // the file.
    m_portFilePath = portFilePath;

    const QByteArray name = semaphoreName(portFilePath).toLatin1();
    sem_t *semaphore = sem_open(name.constData(), O_CREAT | O_EXCL, 0600, 0);
    if (semaphore == SEM_FAILED) {
        if (errorString)
            *errorString = qt_error_string(errno);
        return false;
    }
    m_semaphore = semaphore;
    return true;
}

bool HandOver::waitForService(qint64 servicePid, int timeoutMs, const std::function<void()> &meanwhile)
{
    if (!m_semaphore)
        return false;
    sem_t *semaphore = static_cast<sem_t *>(m_semaphore);
    const QDeadlineTimer deadline(timeoutMs);
    // The deadline is checked between slices only, so a wait can overrun it by about one slice; a
    // timeout of 0 returns false without trying the semaphore.
    while (!deadline.hasExpired()) {
        // Short slices, so that a service that died before posting does not
        // hold the launcher until the deadline.
        timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 200 * 1000 * 1000;
        // sem_timedwait() takes an absolute time and rejects a full second in tv_nsec: 900,000,000
        // + 200,000,000 becomes one second more and 100,000,000.
        if (until.tv_nsec >= 1000 * 1000 * 1000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000 * 1000 * 1000;
        }
        if (sem_timedwait(semaphore, &until) == 0)
            return true;
        if (errno != ETIMEDOUT && errno != EINTR)
            return false;
        // Signal 0 only tests whether the process exists. The service may have posted between the
        // timeout and its end, hence the last try.
        if (servicePid > 0 && ::kill(static_cast<pid_t>(servicePid), 0) != 0 && errno == ESRCH)
            return sem_trywait(semaphore) == 0;
        if (meanwhile)
            meanwhile();
    }
    return false;
}

namespace {

// The port file: the port on its first line, then the reason of a refusal.
QByteArray portFileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

quint16 HandOver::readPort() const
{
    QByteArray text = portFileText(m_portFilePath);
    const int lineEnd = text.indexOf('\n');
    if (lineEnd >= 0)
        text.truncate(lineEnd);
    bool ok = false;
    const uint port = QString::fromLatin1(text).toUInt(&ok);
    // "33000" gives 33000; "0" before a reason, "70000" and an empty file all give 0.
    return ok && port <= 65535 ? static_cast<quint16>(port) : 0;
}

QString HandOver::readReason() const
{
    const QByteArray text = portFileText(m_portFilePath);
    const int lineEnd = text.indexOf('\n');
    return lineEnd < 0 ? QString() : QString::fromUtf8(text.mid(lineEnd + 1)).trimmed();
}

QString HandOver::writeFailure() const
{
    if (m_portFilePath.isEmpty() || QFileInfo(m_portFilePath).size() > 0)
        return QString();
    QString error;
    // Writing "0" keeps readPort() at 0 should the write succeed now.
    if (OrvFileWriter::save(m_portFilePath, QByteArray("0"), &error, 0600))
        return QString();
    return error;
}

void HandOver::release()
{
    if (m_semaphore) {
        sem_close(static_cast<sem_t *>(m_semaphore));
        // The name comes from the path, so this must precede the clearing below.
        sem_unlink(semaphoreName(m_portFilePath).toLatin1().constData());
        m_semaphore = nullptr;
    }
    if (!m_portFilePath.isEmpty()) {
        QFile::remove(m_portFilePath);
        m_portFilePath.clear();
    }
}

HandOver::~HandOver()
{
    release();
}

bool HandOver::reportPort(const QString &portFilePath, quint16 port, QString *errorString)
{
    return report(portFilePath, QByteArray::number(port), errorString);
}

bool HandOver::reportRefusal(const QString &portFilePath, const QString &reason, QString *errorString)
{
    return report(portFilePath, "0\n" + reason.toUtf8(), errorString);
}

bool HandOver::report(const QString &portFilePath, const QByteArray &text, QString *errorString)
{
    QString error;
    const bool written = OrvFileWriter::save(portFilePath, text, &error, 0600);
    if (!written) {
        qDebug().noquote() << "E_0_Cannot write the port file" << portFilePath << error;
        if (errorString)
            *errorString = error;
    }
    return written;
}

void HandOver::wakeLauncher(const QString &portFilePath)
{
    // Without O_CREAT a missing semaphore is not made, and nothing is posted.
    sem_t *semaphore = sem_open(semaphoreName(portFilePath).toLatin1().constData(), 0);
    if (semaphore != SEM_FAILED) {
        // The count stays raised, so a post made before the launcher waits is not lost.
        sem_post(semaphore);
        sem_close(semaphore);
    }
}

#pragma once

#include "testprocess.h"
#include "testwait.h"

#include <QAtomicInt>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvtest {

// A named pipe in a font folder: fontconfig's scan opens it and waits in
// the open until a writer comes, which only this object's end (or its
// watchdog) brings. The wait is seen in the kernel's wait channel of the
// waiting thread, in this process or a child of it. A thread that waits
// for the scan cannot end the hold itself: after the hang bound the
// watchdog lets the scan go on and the hold counts as timed out.
class FontconfigHold
{
public:
    static int watchdogMs() { return HangMs; }

    explicit FontconfigHold(const QString &path)
        : m_path(path)
    {
        m_valid = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (!m_valid)
            return;
        m_watchdog.reset(QThread::create([this] {
            QElapsedTimer clock;
            clock.start();
            while (!m_release.loadAcquire() && !clock.hasExpired(watchdogMs()))
                QThread::msleep(5);
            if (!m_release.loadAcquire())
                m_timedOut = true;
            release();
        }));
        m_watchdog->start();
    }

    ~FontconfigHold()
    {
        if (!m_watchdog)
            return;
        m_release.storeRelease(1);
        m_watchdog->wait();
    }

    bool isValid() const { return m_valid; }
    bool timedOut() const { return m_timedOut; }

    // Whether a thread of this process or of a child of it waits in the
    // open of a named pipe.
    static bool isHeld()
    {
        const qint64 self = ::getpid();
        if (waitsForPipe(self))
            return true;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (number && parentOf(pid) == self && waitsForPipe(pid))
                return true;
        }
        return false;
    }

private:
    // Lets a waiting open go on: a writer that comes and goes at once (an
    // empty file to fontconfig); the pipe is gone before, so that no later
    // scan waits for it.
    void release()
    {
        const QByteArray native = QFile::encodeName(m_path);
        const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ::unlink(native.constData());
        if (fd >= 0)
            ::close(fd);
    }

    static qint64 parentOf(qint64 pid)
    {
        const QList<QByteArray> fields = orvtest::procStatFields(QStringLiteral("/proc/%1/stat").arg(pid));
        return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
    }

    static bool waitsForPipe(qint64 pid)
    {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        const QStringList entries = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : entries) {
            QFile channel(tasks + QLatin1Char('/') + task + QLatin1String("/wchan"));
            if (channel.open(QIODevice::ReadOnly) && channel.readAll().trimmed() == "wait_for_partner")
                return true;
        }
        return false;
    }

    QString m_path;
    bool m_valid = false;
    std::atomic<bool> m_timedOut{false};
    QAtomicInt m_release;
    std::unique_ptr<QThread> m_watchdog;
};

} // namespace orvtest

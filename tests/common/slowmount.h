#pragma once

#include "fusedaemon.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <atomic>
#include <memory>

#include <unistd.h>

// A folder seen through FUSE as a file server that answers slowly or not at
// all (tests/fixtures/slow_fs.py): the operations set() names wait, "stall"
// until set() says otherwise. entered() tells that a wait began. Unmounted
// when it goes, freed first. Needs root and /dev/fuse; skipReason() says
// why when it could not be mounted.
//
// A wait that the code under test must not sit in on the test's own thread
// is freed by a watchdog once the hang bound has passed, so that such a
// fault fails the test (watchdogFreed()) instead of hanging it for good.
namespace orvtest {

class SlowMount
{
public:
    // Its control file and the log of its waits are written beside the
    // mount point, or in controlFolder: a folder whose changes the code under
    // test hears.
    SlowMount(const QString &source, const QString &mountPoint, const QString &controlFolder = QString())
        : m_source(source)
        , m_mountPoint(mountPoint)
        , m_control(QDir::cleanPath((controlFolder.isEmpty() ? mountPoint + QStringLiteral("/..") : controlFolder)
                                    + QStringLiteral("/.slow-control-") + QFileInfo(mountPoint).fileName()))
        , m_daemon(mountPoint)
    {
        QDir().mkpath(m_source);
        QDir().mkpath(m_mountPoint);
        set(QJsonObject());
        if (!QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0) {
            m_skipReason = QStringLiteral("needs root and /dev/fuse");
            return;
        }
        if (!mount())
            m_skipReason = QStringLiteral("the FUSE view could not be mounted: ") + m_daemon.failure();
    }

    ~SlowMount()
    {
        if (m_watchdog) {
            m_stopWatchdog = true;
            m_watchdog->wait();
        }
        set(QJsonObject());
        m_daemon.unmount();
        QFile::remove(m_control);
        QFile::remove(logPath());
    }

    QString skipReason() const { return m_skipReason; }
    QString path() const { return m_mountPoint; }
    QString source() const { return m_source; }

    // The waits from now on, as {"readdir": "stall", "read": 12, "paths":
    // [...], "programs": [...]}; read by the file system at every call.
    void set(QJsonObject waits)
    {
        waits.insert(QStringLiteral("log"), logPath());
        const QString temporary = m_control + QStringLiteral(".new");
        QFile file(temporary);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(waits).toJson(QJsonDocument::Compact));
        file.close();
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(m_control).constData());
    }

    // The file system's daemon killed, as a crash does: the mount stays,
    // and every call on it fails with ENOTCONN until it is mounted again.
    void killDaemon() { m_daemon.kill(); }
    // The dead mount let go and the folder mounted again at the same path,
    // as an automounter does: a new device and new inodes.
    bool mountAgain()
    {
        m_daemon.kill();
        m_daemon.unmount();
        return mount();
    }

    // Whether a wait of the operation (on the path relative to the mount,
    // or on any path) began.
    bool entered(const QString &operation, const QString &relative = QString()) const
    {
        return !enteredBy(operation, relative).isEmpty();
    }
    // Each wait as "operation path<TAB>process<TAB>program", in their order.
    QString waitsEntered() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // The processes whose requests began such waits, in their order.
    QList<qint64> enteredBy(const QString &operation, const QString &relative = QString()) const
    {
        QList<qint64> processes;
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly))
            return processes;
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QString text = QString::fromUtf8(line);
            const QString where = text.section(QLatin1Char('\t'), 0, 0);
            if (where.section(QLatin1Char(' '), 0, 0) == operation
                && (relative.isNull() || where.section(QLatin1Char(' '), 1) == QLatin1Char('/') + relative))
                processes.append(text.section(QLatin1Char('\t'), 1, 1).toLongLong());
        }
        return processes;
    }

    // Frees every wait once the hang bound has passed, and remembers it.
    void freeAtTheHangBound()
    {
        m_watchdog.reset(QThread::create([this] {
            QElapsedTimer clock;
            clock.start();
            while (!m_stopWatchdog && !clock.hasExpired(HangMs))
                QThread::msleep(10);
            if (!m_stopWatchdog) {
                m_freed = true;
                set(QJsonObject());
            }
        }));
        m_watchdog->start();
    }
    bool watchdogFreed() const { return m_freed; }

private:
    bool mount() { return m_daemon.mount(QStringLiteral("slow_fs.py"), {m_source, m_mountPoint, m_control}); }

    QString logPath() const { return m_control + QStringLiteral(".log"); }

    QString m_source;
    QString m_mountPoint;
    QString m_control;
    QString m_skipReason;
    FuseDaemon m_daemon;
    std::unique_ptr<QThread> m_watchdog;
    std::atomic<bool> m_stopWatchdog{false};
    std::atomic<bool> m_freed{false};
};

} // namespace orvtest

#pragma once

#include "testpaths.h"
#include "testprocess.h"
#include "testwait.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// The daemon of a FUSE file system that a fixture script (tests/fixtures/
// *_fs.py) serves in the foreground, a child of the test: mounted by
// mount(), and let go when it goes, whatever became of it, so that no test
// leaves a mount behind for the tests that run after it.
namespace orvtest {

// Whether a FUSE file system is mounted at the path.
inline bool isFuseMountPoint(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/mounts"));
    return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + QFile::encodeName(path) + " fuse");
}

class FuseDaemon
{
public:
    explicit FuseDaemon(const QString &mountPoint)
        : m_mountPoint(mountPoint)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    FuseDaemon(const FuseDaemon &) = delete;
    FuseDaemon &operator=(const FuseDaemon &) = delete;
    ~FuseDaemon() { unmount(); }

    // Starts the script with its arguments and waits for its mount. False,
    // with nothing left mounted and what the daemon printed in failure(),
    // when it does not mount.
    bool mount(const QString &script, const QStringList &arguments)
    {
        const bool hungBefore = classHung();
        m_process.start(python3(), QStringList{sourcePath(QStringLiteral("tests/fixtures/") + script)} + arguments);
        if (waitFor([this] { return isMounted() || m_process.state() == QProcess::NotRunning; }) && isMounted())
            return true;
        m_failure = hungBefore && isRunning() ? QString::fromLatin1(hangMessage(true))
                                              : QString::fromLocal8Bit(m_process.readAll());
        unmount();
        return false;
    }
    QString failure() const { return m_failure; }
    bool isMounted() const { return isFuseMountPoint(m_mountPoint); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    // The daemon killed, as a crash does: the mount stays, and every call on
    // it fails with ENOTCONN until it is let go.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(-1);
    }

    // Lets the mount go and ends the daemon: a daemon whose mount is let go
    // ends by itself, one still starting (its mount not waited for after a
    // hang of the class) is ended. Either may leave a mount made meanwhile,
    // dead once the daemon is gone: the mount table is looked at again then,
    // when nothing can mount there any more.
    void unmount()
    {
        if (isRunning()) {
            const bool mounted = isMounted();
            if (mounted)
                letGo();
            if (!mounted || !m_process.waitForFinished(10000))
                kill();
        }
        if (isMounted())
            letGo();
    }

private:
    // Not bounded by the waits of the class: a lazy unmount does not wait
    // for the file system.
    void letGo() { QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint}); }

    QString m_mountPoint;
    QProcess m_process;
    QString m_failure;
};

} // namespace orvtest

#pragma once

#include <QFile>
#include <QString>

#include "testprocess.h"

#include <unistd.h>

// A file system mounted for one test, unmounted when it goes: a small tmpfs
// (a disk that fills), a folder bound read-only onto itself (a read-only
// disk) or a view of a folder through FUSE (a file system without unnamed
// files, O_TMPFILE). Needs root; isMounted() is false (and skipReason() says why) when
// the mount cannot be made, so that the test can skip.
namespace orvtest {

class TestMount
{
public:
    static TestMount tmpfs(const QString &folder, qint64 bytes)
    {
        TestMount mount(folder);
        mount.run({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                   QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), folder});
        return mount;
    }
    static TestMount readOnlyBind(const QString &folder)
    {
        TestMount mount(folder);
        if (mount.run({QStringLiteral("--bind"), folder, folder}))
            mount.run({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), folder}, false);
        return mount;
    }
    static TestMount fuseView(const QString &source, const QString &folder)
    {
        TestMount mount(folder);
        mount.run({source, folder}, true, QStringLiteral("bindfs"));
        return mount;
    }

    TestMount(TestMount &&other) noexcept
        : m_folder(other.m_folder)
        , m_mounts(other.m_mounts)
        , m_skipReason(other.m_skipReason)
    {
        other.m_mounts = 0;
    }
    TestMount(const TestMount &) = delete;
    TestMount &operator=(const TestMount &) = delete;
    ~TestMount() { unmount(); }

    bool isMounted() const { return m_skipReason.isEmpty(); }
    QString skipReason() const { return m_skipReason; }

    // Fills the file system to the last byte with the file "filler" in its
    // folder; the file system's own size limit does it, no cap of ours.
    bool fill() const
    {
        QFile filler(fillerPath());
        if (!isMounted() || !filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        return true;
    }
    // Gives the room fill() took back.
    bool unfill() const { return QFile::remove(fillerPath()); }
    QString fillerPath() const { return m_folder + QStringLiteral("/filler"); }

    void unmount()
    {
        for (; m_mounts > 0; --m_mounts)
            runProcess(QStringLiteral("umount"), {m_folder});
    }

private:
    explicit TestMount(const QString &folder)
        : m_folder(folder)
    {
        if (::geteuid() != 0)
            m_skipReason = QStringLiteral("needs root to mount a file system");
    }

    // addsMount: false for a remount, which changes the mount already made.
    bool run(const QStringList &arguments, bool addsMount = true, const QString &program = QStringLiteral("mount"))
    {
        if (!m_skipReason.isEmpty())
            return false;
        const ProcessResult result = runProcess(program, arguments);
        if (!result.ok()) {
            m_skipReason = result.finished
                               ? QStringLiteral("cannot mount: ") + QString::fromLocal8Bit(result.errors).trimmed()
                               : QStringLiteral("cannot run ") + program;
            return false;
        }
        if (addsMount)
            ++m_mounts;
        return true;
    }

    QString m_folder;
    int m_mounts = 0;
    QString m_skipReason;
};

} // namespace orvtest

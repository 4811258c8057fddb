#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

// The mount table as it is now, from /proc alone: nothing on a mount is
// looked at, so a mount that does not answer cannot hold whoever asks.
class OrvMountTable
{
public:
    // A mount: where it is seen, and its file system's type.
    struct Mount {
        QByteArray point;
        QByteArray type;
    };

    OrvMountTable();
    // The table from the text of a mountinfo file.
    explicit OrvMountTable(const QByteArray &mountinfo);

    // The table as read at the last change of the mounts: for callers that
    // ask for many paths one by one.
    static OrvMountTable recent();

    // The mount the path (absolute) lies under: the last at the longest
    // point is the one seen there.
    Mount mountOf(const QString &path) const;
    // Whether the path lies on a network or FUSE file system, or under an
    // automount point not mounted yet.
    bool isRemote(const QString &path) const { return isRemoteType(mountOf(path).type); }
    // The network or FUSE mount the path lies on or leads to through links,
    // as the kernel would follow it ("." and ".." included: a caller passes
    // the path it opens, not a cleaned one); none (an empty point) when it
    // reaches none. Links are
    // followed only where they lie on other mounts: a look at anything on
    // such a mount could wait for it.
    Mount remoteReached(const QString &path) const;
    const QVector<Mount> &mounts() const { return m_mounts; }

    static bool isRemoteType(const QByteArray &type);

    // Mounts found not to answer, shared by whoever looks at them: each is
    // left out for the time given (none: it answers again), from any
    // thread.
    static void setSilent(const QString &mountPoint, int forMs);
    static bool isSilent(const QString &mountPoint);

private:
    Mount mountOfNative(const QByteArray &native) const;

    QVector<Mount> m_mounts;
    // Each point to the last mount there, the one seen: a path's mount is
    // found by its prefixes, not by a pass over all mounts, as a lookup is
    // made per path component.
    QHash<QByteArray, int> m_lastAt;
    bool m_anyRemote = false;
};

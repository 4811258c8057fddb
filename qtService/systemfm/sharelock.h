#pragma once

#include <QString>
#include <QStringList>

namespace orvane {
namespace systemfm {

// A lock per share that each child working on the share holds for as long
// as it lives: a read lock (fcntl) on a file of its own in the user's
// runtime folder, named by the share's mount point, taken through a
// descriptor no other program inherits. A child that a share holds is left
// to it when its service ends (killed, it ends only once the share
// answers), and keeps the lock meanwhile; the next start of the service
// finds it held by a process that is not its own child and treats the share
// as not answering, starting no child of its own there until the lock is
// let go. Without that, every start beside a stalled share would leave its
// children there too. The locks of this process's own children are never in
// the way: they are of this start.
class ShareLock
{
public:
    // The child's side: holds the lock of the share mounted at point until
    // the process ends; false when the lock file cannot be made.
    static bool hold(const QString &point);

    // The service's side: the process that holds the lock of the share
    // mounted at point and is not a child of this one (a worker left by an
    // earlier start), or 0. Touches nothing on the share.
    static qint64 leftHolder(const QString &point);
    // The network and FUSE mounts whose locks are held so, by their points.
    static QStringList heldShares();

    // The lock file of the share mounted at point; empty without a runtime
    // folder.
    static QString lockPath(const QString &point);
};

} // namespace systemfm
} // namespace orvane

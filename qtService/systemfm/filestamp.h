#pragma once

#include <QByteArray>
#include <QString>

struct stat;

namespace orvane {
namespace systemfm {

// What a look at a file or folder keeps, by which a change is told: its
// device and inode, size, modification and change times (in ns) and kind.
// Made for a path as it is named: links are followed to what they name, and
// the change time is the latest of that file's and of the links that lead
// from the name to it (the name's own, its folders', theirs), so that a name
// made to point at another, older file counts as changed then. A null stamp
// (kind None) is that of something that cannot be read.
class FileStamp
{
public:
    enum Kind : quint8 {
        None,
        File,
        Folder,
        // Neither: a device, a pipe, a socket.
        Other,
        // An entry known by its listing that cannot be looked at (a link to
        // nothing, one not ours to read).
        Unreadable
    };

    FileStamp() = default;
    // An entry known by its listing alone: its inode and kind.
    FileStamp(quint64 inode, Kind kind);

    // What the path names now.
    static FileStamp of(const QString &path);
    // What the entry `name` of the open folder names now.
    static FileStamp at(int folderFd, const char *name);
    // Of a folder: what its entries move (identity and modification time,
    // one look, polled often); its change time moves with its permissions
    // too.
    static FileStamp ofFolder(const QString &path);

    // The stamp kept in the record of seen fonts, as every version wrote it
    // (seven native 64-bit numbers), a kind other than File after them;
    // empty for a null stamp. Bytes of another form make a null stamp.
    QByteArray toBytes() const;
    static FileStamp fromBytes(const QByteArray &bytes);

    bool isNull() const { return m_kind == None; }
    bool isFile() const { return m_kind == File; }
    bool isFolder() const { return m_kind == Folder; }
    Kind kind() const { return m_kind; }
    quint64 device() const { return m_device; }
    quint64 inode() const { return m_inode; }
    qint64 size() const { return m_size; }
    qint64 modifiedNs() const { return m_modifiedNs; }
    qint64 changedNs() const { return m_changedNs; }

    // The same file: device and inode.
    bool isSameFile(const FileStamp &other) const
    {
        return m_device == other.m_device && m_inode == other.m_inode;
    }
    // The same version of the file by its size, times and kind, whatever
    // device and inode numbers its file system gives it now: a share
    // mounted again (after a restart, a FUSE daemon started anew) numbers
    // its files anew, while what they hold stands.
    bool isSameVersion(const FileStamp &other) const
    {
        return m_size == other.m_size && m_modifiedNs == other.m_modifiedNs && m_changedNs == other.m_changedNs
               && m_kind == other.m_kind;
    }
    bool operator==(const FileStamp &other) const { return isSameFile(other) && isSameVersion(other); }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }

private:
    static FileStamp fromStatus(const struct stat &status, qint64 changedNs);

    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0;
    qint64 m_changedNs = 0;
    Kind m_kind = None;
};

} // namespace systemfm
} // namespace orvane

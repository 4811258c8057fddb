#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads a whole file through a child (a shell's stat, then head), for files
// on a network or FUSE mount: a read there that stalls cannot be
// interrupted, not even by SIGKILL, and a thread so held keeps its whole
// process from ending, where a child so held is left to the mount and ends
// when it answers. What the user asks for of such a file (a preview, an
// export) may wait for the share, never hold the end.
class OrvShareFileReader
{
public:
    struct File {
        QByteArray bytes;
        // Seconds since the epoch.
        qint64 modified = 0;
        // The file's mode as stat tells it.
        uint mode = 0;
    };

    // Whether this program reads the files on shares that it opens as fonts
    // through children: the service, whose threads answer and whose end
    // must not wait for a share. The programs that are its children for
    // such work read them themselves.
    static void setReadsShares(bool reads);
    static bool readsShares();

    // Whether the path lies on a network or FUSE mount or leads into one
    // through links (nothing on a share is looked at).
    static bool isOnShare(const QString &path);

    // A child that tells the file's times and size, then prints at most
    // maxBytes of it; a .pfm is read as the outlines beside it (.pfb).
    static QString program();
    static QStringList arguments(const QString &path, qint64 maxBytes);
    // The file from such a child's whole output; false when it could not be
    // read whole (gone, unreadable, a folder, larger than maxBytes).
    static bool parse(const QByteArray &output, qint64 maxBytes, File *file);

    // Reads the file through a child, waiting for it in the calling thread
    // (which needs no event loop); false when it could not be read, or the
    // program ends (abandonReads()).
    static bool read(const QString &path, qint64 maxBytes, File *file);
    // From now on reads give up: those under way within moments, leaving
    // their children to the mount. For the end.
    static void abandonReads();
};

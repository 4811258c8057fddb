#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// Reads whole files for a program whose threads must never wait for a
// network or FUSE mount: a read there that stalls cannot be interrupted,
// not even by SIGKILL, and a thread so held keeps its whole process from
// ending, where a child so held is left to the mount and ends when it
// answers. The service installs the reader that hands the files on shares
// to such children (one per share, many reads each); local files, and every
// file in a program without one (the children themselves, the tools), are
// read in the process. What the user asks for of a file on a share (a
// preview, an export) may wait for the share, never hold the end.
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
    enum class Outcome {
        Read,
        // Gone, unreadable, a folder, larger than asked for.
        Unreadable,
        // The share did not answer in time (or still does not): nothing
        // was read, and it is worth asking again once it answers.
        ShareSilent,
        // The program ends.
        Abandoned
    };
    // Told once, from any thread.
    using Done = std::function<void(Outcome outcome, const File &file)>;
    // What the bytes of a .pfm are: its outlines (.pfb), with which a font
    // is opened, or the file as stored, as an archive keeps it. The same
    // for every other file.
    enum class Bytes { OfFont, AsStored };

    virtual ~OrvShareFileReader() = default;

    // The reader of the files on shares of this program; null for none.
    // The caller keeps it until it installs another or null.
    static void install(OrvShareFileReader *reader);
    // Whether this program reads the files on shares through a reader.
    static bool readsShares();

    // Reads the file, waiting in the calling thread (which needs no event
    // loop; never the one that answers requests or draws): false when it
    // could not be read, its share did not answer, or the program ends
    // (abandonReads()).
    static bool read(const QString &path, qint64 maxBytes, File *file, Outcome *outcome = nullptr,
                     Bytes bytes = Bytes::OfFont);
    // Reads the file without waiting: done is called later on the thread of
    // the application object, unless context (which lives there) is gone
    // by then. A local file is read on the shared pool. With silent, a read
    // that its share holds past the bound tells silent (on that thread
    // too) and waits on for the share, done told when it answers (or the
    // program ends); without, done is told ShareSilent then.
    static void readLater(const QString &path, qint64 maxBytes, QObject *context, const Done &done,
                          const std::function<void()> &silent = nullptr);
    // Reads the file in the calling thread, whatever it lies on; a .pfm is
    // read as the outlines beside it (.pfb), unless it is asked for as
    // stored. One on a share is read in parts of a MiB, a few at once: each
    // call there costs a round trip; progress (where given) is told, from
    // the reading threads, as each call comes back. For local files and for
    // the children that read shares.
    static bool readHere(const QString &path, qint64 maxBytes, File *file, int *error = nullptr,
                         Bytes bytes = Bytes::OfFont, const std::function<void()> &progress = nullptr);
    // The file that readHere() reads for the path: a .pfm's outlines;
    // empty when a .pfm has none.
    static QString fileRead(const QString &path, Bytes bytes = Bytes::OfFont);

    // From now on reads give up: those under way at once, leaving their
    // children to the mount. For the end.
    static void abandonReads();
    static bool readsAbandoned();

protected:
    // Hands the file on a share to whoever reads it there; done is told
    // once, silent (where given) at most once before it, from any thread.
    virtual void request(const QString &path, qint64 maxBytes, Bytes bytes, const Done &done,
                         const std::function<void()> &silent) = 0;
    // The reads under way are told Abandoned, and none is begun any more.
    virtual void abandon() = 0;
};

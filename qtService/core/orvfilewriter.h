#pragma once

#include <QByteArray>
#include <QString>

// The one way a file that is kept on disk is written.
//
// The new contents go whole into a temporary file beside the target (same
// folder, so the same file system), unbuffered, every short write continued
// until the system refuses with a reason; then the file is synced and
// renamed over the target in one step. A reader, a crash or a full disk
// therefore meets the old file or the whole new one, never a part. On any
// failure the target stays as it was, the temporary goes, and
// errorString() is the system's reason ("No space left on device").
//
// The target keeps its mode; a new file gets the given permissions (the
// umask applies). A symbolic link of the user's own is written through to
// its target; a link of another user is replaced, never followed.
//
// Use: open(), write() as often as needed, commit(). Destroying an open
// writer without commit() removes the temporary. save() does it in one call.
//
// Files that grow by whole entries (logs) use append(): an entry is
// added whole or not at all.
class OrvFileWriter
{
public:
    explicit OrvFileWriter(const QString &path);
    ~OrvFileWriter();

    OrvFileWriter(const OrvFileWriter &) = delete;
    OrvFileWriter &operator=(const OrvFileWriter &) = delete;

    // Mode bits of a file that does not exist yet; 0666 by default.
    void setNewFileMode(int mode) { m_newFileMode = mode; }

    bool open();
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Writes over bytes written before, at offset; the end of the file,
    // where write() goes on, does not move.
    bool writeAt(qint64 offset, const char *data, qint64 size);
    // Syncs the temporary and renames it over the target.
    bool commit();
    // Drops what was written; the target stays as it was.
    void cancel();

    bool isOpen() const { return m_descriptor >= 0; }
    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

    // The whole file in one call; false with the reason in errorString
    // (when given), the old file unchanged.
    static bool save(const QString &path, const QByteArray &bytes, QString *errorString = nullptr,
                     int newFileMode = 0666);
    // Adds bytes at the end of path (made when missing), whole or not at
    // all: what a failed write left of them is cut off again.
    static bool append(const QString &path, const QByteArray &bytes, QString *errorString = nullptr);

private:
    bool fail(int error);
    void removeTemporary();

    QString m_path;
    QString m_target; // m_path, or the file its link points to
    QString m_temporary;
    QString m_error;
    int m_descriptor = -1;
    int m_newFileMode = 0666;
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The one way a file that is kept on disk is written.
//
// The new contents go whole into a temporary file beside the target (same
// folder, so the same file system), unbuffered, every short write continued
// until the system refuses with a reason; then the file is synced, renamed
// over the target in one step and the folder synced, so that the new name
// survives a crash too. A reader, a crash or a full disk therefore meets the
// old file or the whole new one, never a part. On any failure the target
// stays as it was, the temporary goes, and errorString() is the system's
// reason ("No space left on device").
//
// The temporary has no name until the contents are whole, where the file
// system has unnamed files (O_TMPFILE): a writer that is killed leaves
// nothing. Elsewhere, and for the moment between naming it and renaming it,
// it is ".NAME.tmp-XXXX", locked while its writer lives; the next write of
// NAME removes those whose writer died. Where unnamed files are used, a
// process reads a folder for them once, at its first write there.
//
// The target keeps its mode; a new file gets the given permissions (the
// umask applies). Links of the user's own are written through, the whole
// chain of them, so that each stays a link; a link of another user is
// replaced, never followed. A file the user may not write is refused with
// the system's reason, as a plain write of it would be (root may).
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
    // The file name in a folder the caller opened (it may close its
    // descriptor); a link of that name is replaced, never followed.
    OrvFileWriter(int folderDescriptor, const QString &name);
    ~OrvFileWriter();

    OrvFileWriter(const OrvFileWriter &) = delete;
    OrvFileWriter &operator=(const OrvFileWriter &) = delete;

    // Mode bits of a file that does not exist yet; 0666 by default.
    void setNewFileMode(int mode) { m_newFileMode = mode; }
    // Whether commit() syncs the folder after the rename; on by default.
    // Off only for files put into a new folder that is synced once when
    // whole (syncFolder()).
    void setFolderSynced(bool synced) { m_folderSynced = synced; }

    bool open();
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Writes over bytes written before, at offset; the end of the file,
    // where write() goes on, does not move.
    bool writeAt(qint64 offset, const char *data, qint64 size);
    // Syncs the temporary, renames it over the target, syncs the folder.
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
    // Makes the names in folder (files renamed in, removed) last through a
    // crash; false with the reason in errorString (when given).
    static bool syncFolder(const QString &folder, QString *errorString = nullptr);

private:
    bool fail(int error);
    bool openFolder(QByteArray *name);
    bool createTemporary(const QByteArray &name, int mode);
    bool nameTemporary(const QByteArray &name);
    bool removeStaleTemporaries(const QByteArray &name, QHash<QByteArray, QList<QByteArray>> *left) const;

    QString m_path;
    QByteArray m_name; // the file's name in m_folder, at the end of its links
    QByteArray m_temporary; // empty while the temporary has no name
    QString m_error;
    bool m_inGivenFolder = false;
    int m_givenFolder = -1;
    int m_givenFolderError = 0;
    int m_folder = -1;
    int m_descriptor = -1;
    int m_newFileMode = 0666;
    bool m_folderSynced = true;
};

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

struct ZipArchiveOutput;

// A ZIP archive for the two archive jobs of the service: writing font files
// into a new archive and unpacking an archive into a folder. All data passes
// through one 1 MiB buffer. A wrapper is created closed, handed to the
// command that uses it (it moves, it is not copied) and used by one thread at
// a time.
//
// Extraction keeps every file it writes inside the destination folder: names
// that would lead elsewhere, link entries and targets reached through a link
// are refused (skipped and listed in refusedEntries()); archives that would
// expand beyond the ratio below, in one entry or over the whole archive, or
// beyond the total cap, are not opened at all, and fitsInto() refuses what
// the destination cannot hold with room to spare.
// An entry that holds more than its header says fails as it is written.
class ZipArchive
{
public:
    enum Mode {
        NotOpen = 0,
        ReadMode = 1,
        WriteMode = 2
    };

    // Guards against archives that expand to far more than they hold: an
    // entry, and the archive as a whole, may expand at most this many times.
    static constexpr qint64 MaxCompressionRatio = 200;
    // Entries, and archives in all, below this size may compress as well as
    // they like.
    static constexpr qint64 RatioCheckThreshold = 1 << 20;
    // No archive expands to more than this in all, whatever the free space:
    // fonts never come near it.
    static constexpr qint64 MaxTotalUncompressedSize = Q_INT64_C(8) << 30;
    // The free space an extraction leaves at least, so that the user's
    // session and the databases can still write: 5 % of the file system,
    // at most this much.
    static constexpr qint64 MaxFreeSpaceMargin = Q_INT64_C(1) << 30;
    static qint64 freeSpaceMargin(qint64 fileSystemSize);
    static constexpr int BufferSize = 1048576;

    explicit ZipArchive(const QString &archivePath = QString());
    ZipArchive(ZipArchive &&other) noexcept;
    ZipArchive &operator=(ZipArchive &&other) noexcept;
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;
    ~ZipArchive();

    bool open(int mode);
    bool close();
    // Closes without finishing: an archive being written never takes the
    // place of the file, which keeps its old contents (or stays absent), and
    // no temporary is left.
    void discard();
    int mode() const { return m_mode; }
    QString archivePath() const { return m_archivePath; }

    // Writing: the entry lies at the top level under the file's own name
    // when entryName is empty.
    bool addFile(const QString &filePath, const QString &entryName = QString());

    // Reading: the names listed at opening, in archive order; an archive may
    // hold one name more than once.
    QStringList entries() const { return m_entries; }
    QString currentEntryName();

    // Extracts the entries called entryName (and, for a folder name with
    // withPrefix, every entry below it); a name not in the archive succeeds
    // without doing anything.
    bool extract(const QString &entryName, const QString &destinationFolder, bool withPrefix);
    // Extracts the entry at that position of entries().
    bool extractEntry(int index, const QString &destinationFolder);
    // Whether every entry, at the size its header gives, fits into the free
    // space of the file system the destination folder (or the nearest folder
    // above it that exists) lies on and leaves freeSpaceMargin() of it free;
    // sets errorString() when not. Counted in whole blocks of that file
    // system, with one block more for each file and folder to be made.
    bool fitsInto(const QString &destinationFolder);
    // Removes the files and folders the extractions since opening made (a
    // folder only when nothing else is in it), for a failed extraction that
    // must leave nothing behind; files it replaced stay, as their old content
    // is gone. False when one could not be removed.
    bool removeExtracted();

    // Why the last operation failed; empty after success.
    QString errorString() const { return m_errorString; }
    // Entries skipped since opening, each as "name: reason".
    QStringList refusedEntries() const { return m_refusedEntries; }
    // The files written by extractions since opening (absolute paths), each
    // once, in the order they were first written.
    QStringList extractedFiles() const { return m_extractedFiles; }

    static bool isFolderName(const QString &name);
    // MS-DOS date in the high and time in the low 16 bits of a local time,
    // clamped to the years 1980 to 2107 the format can hold.
    static quint32 dosDateTime(const QDateTime &dateTime);
    // MS-DOS file attributes standing for a file: archive, plus read-only
    // when the owner cannot write it, plus hidden for dot-names.
    static quint32 dosAttributes(const QString &fileName, bool readOnly);

private:
    struct EntryInfo
    {
        quint64 positionInCentralDir = 0;
        quint64 fileNumber = 0;
        QByteArray rawName;
        quint64 compressedSize = 0;
        quint64 uncompressedSize = 0;
        quint32 crc = 0;
        bool isLink = false;
        bool isEncrypted = false;
    };

    bool listEntries();
    bool checkExpansion();
    bool extractCurrentEntry(int index, const QString &destinationFolder);
    bool ensureFolder(const QString &path);
    void refuse(const QString &name, const QString &reason);
    void fail(const QString &message);
    void release();
    QString writeError(int error) const;

    int m_mode = NotOpen;
    QStringList m_entries;
    QString m_archivePath;
    void *m_handle = nullptr;
    std::unique_ptr<ZipArchiveOutput> m_output; // the file being written
    QByteArray m_buffer;

    QVector<EntryInfo> m_entryInfos;
    QHash<QString, QVector<int>> m_entryIndexes;
    QStringList m_refusedEntries;
    QStringList m_extractedFiles;
    QSet<QString> m_extractedSet;
    QStringList m_madePaths; // files and folders extraction made, in order
    QString m_errorString;
};

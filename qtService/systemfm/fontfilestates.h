#pragma once

#include "filestamp.h"
#include "systemfontdescriptor.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace orvane {
namespace systemfm {

// The one keeper of what is known about font files: those in every folder
// fontconfig reads and those of the library. Per file it keeps the stamp it
// had when last looked at (FileStamp), by which a change is told, while
// running or since the last start, and it holds the one rule of when a
// written file is whole (left alone for SettleMs, msUntilSettled):
//  - the files written in fontconfig's folders and left alone come from
//    FontFolderWrites (in the font folders child, through its owner) by
//    addWrittenFiles(); the
//    service takes them (takeWrittenFiles) and compares them, with the
//    picture of active files, against the record of seen fonts (compare);
//  - the check of the library's files takes and gives back the stamps of
//    the files it found unchanged (libraryStamps), and a changed one still
//    being written is looked at again once left alone
//    (lookAgainOnceSettled, then libraryFilesSettled);
//  - per file of the library, the stamp it had when its faces were analysed
//    (or last found to hold what was analysed) and the file hash it held
//    then (analysedFiles, kept in the per-user folder across starts): a
//    file whose stamp is another now may hold another version, whatever
//    the clock of the machine that wrote it says;
//  - the files of fontconfig's folders the service has seen (the record of
//    seen fonts, kept in the per-user folder across starts) keep the stamp
//    they had when handed to the scanner (or passed over as a file that
//    cannot be opened): one the library does not hold that has changed
//    since, also while no service ran, is told as written again
//    (changedSinceSeen);
//  - a folder fontconfig reads whose cache lists none of the library's
//    files there, though the last check found them (its cache was made
//    while the share listed nothing, and stays valid while the folder's
//    time stands), is to be read anew (foldersToReadAgain), then again
//    after a growing wait for as long as that lasts.
// Every call from any thread; the timer of the library's look again lives
// in the keeper's thread (the strategy's in the service).
class FontFileStates : public QObject
{
    Q_OBJECT

public:
    // File name to the stamp it had when last looked at.
    using FileStamps = QHash<QString, FileStamp>;

    // A file changed less than this long ago may still be being written (a
    // copy under way, a slow writer): what it holds now is no verdict on it.
    // The one wait of every part that tells whether a font file is whole.
    static constexpr int SettleMs = 1000;

    explicit FontFileStates(QObject *parent = nullptr);
    ~FontFileStates() override;

    // How long until the file has been left alone for settleMs; 0 when it
    // has been (or is gone, or is stamped with a time that is not this
    // machine's). The scanner asks it too of files given from elsewhere.
    // By stampOf(): a file on a share by what a child last told of it.
    static qint64 msUntilSettled(const QString &path, int settleMs = SettleMs);
    // The same by a stamp taken already.
    static qint64 msUntilSettled(const FileStamp &stamp, int settleMs = SettleMs);

    // ---- files on shares (any thread)

    // A program that leaves the looks at shares to children (the service,
    // OrvShareFileReader::readsShares()) looks at nothing there itself: a
    // look at a share that stalls cannot be interrupted, and a thread so
    // held keeps the whole process from ending. What it knows of a file
    // there is the stamp the child that looked at it last told (the check
    // of new fonts, the scanner's search, the folders' watch, the check of
    // the library), kept per process.
    static void knowStamps(const FileStamps &stamps);
    // The stamp of the file as this program may take it: one on a share as
    // a child last told it (null when none did), any other as it is now.
    static FileStamp stampOf(const QString &path);
    // Whether this program leaves the looks at the path to children.
    static bool isLeftToChildren(const QString &path);

    // ---- files written in fontconfig's folders, left alone (any thread)

    // Where they are put: shared with the thread that looks at the folders,
    // which a mount may hold past the keeper's end, so that what it puts
    // there once the mount answers touches nothing of a keeper gone.
    class WrittenFiles
    {
    public:
        void add(const QStringList &files);
        QStringList take();

    private:
        QMutex m_mutex;
        QSet<QString> m_files;
    };
    std::shared_ptr<WrittenFiles> writtenFiles() const { return m_writtenFiles; }

    void addWrittenFiles(const QStringList &files);
    // Those added since the last call: one seen before may hold another
    // font now.
    QStringList takeWrittenFiles();

    // ---- the library's files (any thread)

    FileStamps libraryStamps() const;
    void setLibraryStamps(const FileStamps &stamps);
    // A changed file of the library is still being written: in ms it has
    // been left alone and libraryFilesSettled comes. `atStart`: the change
    // was found by the start's check, made while nothing watched the file;
    // that stays told until the look comes.
    void lookAgainOnceSettled(qint64 ms, bool atStart);
    // Forgets the library's stamps and drops a look still to come.
    void resetLibrary();

    // What a library file held when its faces were analysed: its stamp
    // then, and its file hash.
    struct Analysed
    {
        FileStamp stamp;
        QString fileHash;
    };
    using AnalysedFiles = QHash<QString, Analysed>;

    AnalysedFiles analysedFiles() const;
    // The files were analysed, or found to hold what was analysed, as they
    // were when stamped; kept by the next saveAnalysed.
    void setAnalysed(const AnalysedFiles &files);
    // Only the files named stay (those of the library).
    void keepAnalysedOf(const QSet<QString> &paths);
    // Read from the per-user folder: lines of another form are left out, and
    // without a record (an earlier version's library) none is known.
    void loadAnalysed();
    // Written whole when changed; false, logged with the reason, when it
    // cannot be, and tried again by the next call.
    bool saveAnalysed();
    static QString analysedFilePath(const QString &folder);

    // ---- the library's files fontconfig lists (any thread)

    // What the last picture of fontconfig tells: the folders it reads (as
    // it names them) and the files it lists, or was told to leave out.
    void setListedFiles(const QStringList &fontFolders, const QSet<QString> &listed);

    // The first wait before a folder that still lists none is read again,
    // doubled each time up to the longest.
    static constexpr int FirstReadAgainMs = 5000;
    static constexpr int LongestReadAgainMs = 15 * 60 * 1000;

    // ---- the record of seen fonts (any thread)

    // The fonts fontconfig listed when the service last looked for new and
    // gone ones; empty until loadSeen or saveSeen.
    QSet<SystemFontDescriptor> seenFonts() const;
    // Read from the per-user folder (and kept as seenFonts); `recorded`
    // tells whether there was a record (an empty one is a list too). Each
    // font's file keeps the stamp stored with it.
    QSet<SystemFontDescriptor> loadSeen(bool *recorded);
    // Kept as seenFonts, and written whole to the per-user folder, in the
    // form of every earlier version (a font's path, a line break and its
    // name), with the stamps of its files beside it; false, logged with the
    // reason, when it cannot be written. Each record is written only when
    // it differs from what it holds.
    bool saveSeen(const QSet<SystemFontDescriptor> &seen);
    // The files are handed to the scanner, or passed over as files that
    // cannot be opened, now: the stamps they have now are what they held
    // when seen (kept by the next saveSeen).
    void stampSeen(const QStringList &paths);
    // Of the seen files given, those whose stamp is another than when they
    // were looked at; one never looked at (taken as seen at a first start,
    // or recorded by an earlier version) is none of them.
    QStringList changedSinceSeen(const QStringList &paths);

    // What fontconfig's picture of active files tells against the record
    // of seen fonts.
    struct Changes
    {
        // Listed now and not seen before.
        QList<SystemFontDescriptor> newFonts;
        // Seen before, listed still, not in the library (whose files its own
        // check tells), and written since: told by the watcher while running
        // (takeWrittenFiles), or at the start by their stamps
        // (changedSinceSeen).
        QStringList writtenAgain;
        // Of those, the ones changed while no service ran: nothing had
        // fontconfig's cache of their folders made anew.
        QStringList writtenWhileStopped;
        // Whether what is listed is other than what was seen (always at a
        // first picture).
        bool listChanged = false;
    };
    // `written`: the files written and left alone since the last picture
    // (takeWrittenFiles).
    Changes compare(const QSet<SystemFontDescriptor> &current,
                    const std::function<bool(const QString &path)> &inLibrary, bool atStart,
                    const QStringList &written);

    static QString seenFilePath(const QString &folder);
    static QString seenStampsFilePath(const QString &folder);

signals:
    // The library's files still being written at the last check have been
    // left alone; `atStart`: see lookAgainOnceSettled.
    void libraryFilesSettled(bool atStart);
    // The folders' fontconfig caches are to be made anew.
    void foldersToReadAgain(const QStringList &folders);

private:
    void startLookAgain(qint64 ms);
    // Tells the folders due to be read anew and arms the timer for the next.
    void lookForUnlistedFolders();

    // The keeper's thread.
    QTimer m_lookAgainTimer;
    QTimer m_readAgainTimer;

    const std::shared_ptr<WrittenFiles> m_writtenFiles;

    mutable QMutex m_mutex;
    // Under the mutex.
    FileStamps m_libraryStamps;
    bool m_lookAgainAtStart = false;
    AnalysedFiles m_analysed;
    bool m_analysedChanged = false;
    QSet<QString> m_fontFolders;
    QSet<QString> m_listedFiles;
    struct Unlisted
    {
        int reads = 0;
        qint64 nextMs = 0;
    };
    // Folders listing none of the library's files there.
    QHash<QString, Unlisted> m_unlisted;
    QSet<SystemFontDescriptor> m_seen;
    // Whether the record of seen fonts holds m_seen.
    bool m_seenStored = false;
    // Held through a saveSeen: one call's write never passes another's.
    QMutex m_saveSeenMutex;
    FileStamps m_seenStamps;
    // Whether they differ from those last written.
    bool m_seenStampsChanged = false;
};

} // namespace systemfm
} // namespace orvane

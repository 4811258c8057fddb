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
//    FontFolderWrites (the font folders thread) by writtenFiles(); the
//    service takes them (takeWrittenFiles) and compares them, with the
//    picture of active files, against the record of seen fonts (compare);
//  - the check of the library's files takes and gives back the stamps of
//    the files it found unchanged (libraryStamps), and a changed one still
//    being written is looked at again once left alone
//    (lookAgainOnceSettled, then libraryFilesSettled);
//  - the files of fontconfig's folders the service has seen (the record of
//    seen fonts, kept in the per-user folder across starts) keep the stamp
//    they had when handed to the scanner (or passed over as a file that
//    cannot be opened): one the library does not hold that has changed
//    since, also while no service ran, is told as written again
//    (changedSinceSeen).
// Every call from any thread; the timer of the library's look again lives
// in the keeper's thread (the font folders thread in the service).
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
    static qint64 msUntilSettled(const QString &path, int settleMs = SettleMs);
    // The same by a stamp taken already.
    static qint64 msUntilSettled(const FileStamp &stamp, int settleMs = SettleMs);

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
    // reason, when it cannot be written.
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

private:
    void startLookAgain(qint64 ms);

    // The keeper's thread.
    QTimer m_lookAgainTimer;

    const std::shared_ptr<WrittenFiles> m_writtenFiles;

    mutable QMutex m_mutex;
    // Under the mutex.
    FileStamps m_libraryStamps;
    bool m_lookAgainAtStart = false;
    QSet<SystemFontDescriptor> m_seen;
    FileStamps m_seenStamps;
    // Whether they differ from those last written.
    bool m_seenStampsChanged = false;
};

} // namespace systemfm
} // namespace orvane

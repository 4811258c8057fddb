#pragma once

#include "abstractasynchronouscommand.h"
#include "orvpaths.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

// One face of a font file: the file's path and the 0-based face index.
using FontFileFaceIndex = QPair<QString, int>;
using FontFileFaceIndexList = QList<FontFileFaceIndex>;

// Turns files and folders chosen by the user into the font faces to analyse.
// Folders are walked on the global thread pool; every candidate file is
// opened once (face 0) to decide whether it is a font the system can use.
// Accepted files are reported with one entry per face, refused font files
// with the reason. Paths keep their real case: they are opened, queued and
// stored as found; only comparisons use the platform's path key.
class FindFontFilesCommand : public AbstractAsynchronousCommand
{
    Q_OBJECT

public:
    // Why a font file was not added.
    enum Error {
        NoRefusal = 0,
        BrokenNameTable = 1,
        EmptyPostScriptName = 2,
        HiddenFontName = 3,
        ProcessingFailed = 4,
        // No longer given (every name is now taken as its bytes); kept so
        // that a refusal an earlier version logged keeps its text.
        UndecodableFileName = 5,
        // Entries named as fonts that cannot be opened as files: a FIFO,
        // socket or device, a file that may not be read, one that is empty
        // or too large to be a font, a link that leads to itself or nowhere.
        NotRegularFile = 6,
        PermissionDenied = 7,
        EmptyFile = 8,
        SymbolicLinkLoop = 9,
        LargerThanLimit = 10,
        CannotBeRead = 11,
        // A readable file named as a font whose content is none (damaged,
        // cut short, or something else under a font's name).
        NotAFont = 12,
        LastRefusal = NotAFont
    };
    Q_ENUM(Error)

    // maxDepth 0 walks folders without limit; otherwise folders more than
    // maxDepth levels below a root are not listed. rootsAreFiles: the paths
    // name font files (installed ones); a folder among them is left out,
    // not walked.
    FindFontFilesCommand(const QStringList &paths, int maxDepth, bool rootsAreFiles = false);
    ~FindFontFilesCommand() override;

    QStringList paths() const;
    int maxDepth() const;
    bool rootsAreFiles() const { return m_rootsAreFiles; }

    // The text shown to the user for a refusal reason; empty for NoRefusal.
    static QString errorText(int error);

    // Whether a refusal may come from a file that is not whole yet.
    static bool mayBeUnfinished(int error);
    // Whether nothing at all is at the path any more (not even a broken
    // link): the file was removed. Never for a path on a share in a program
    // that leaves the looks there to children.
    static bool isGone(const QString &path);
    // Tells, in the debug log, that a font file was removed before it could
    // be analysed: it went, it was not refused.
    static void tellGone(const QString &path);
    // Whether the file is a font the scanner takes, with the number of its
    // faces; else why it is refused (NoRefusal when it is passed over).
    static bool checkFontFile(const QString &path, int *faceCount, Error *refusal);

    // Walks the paths. Local folders are walked here, as a child costs its
    // start for every search; what lies on or leads into a network or FUSE
    // mount (from the mount table, links followed only on local mounts) is
    // walked by the share's worker (ShareWorkers), which a share that
    // stalls may hold, never this thread: a cancel ends the walk at once
    // and leaves the worker to the share.
    void operator()() override;
    // The whole walk, in the worker: tells what it finds by the signals.
    void walk();

signals:
    // All faces of one accepted file, in face order.
    void fontFilesFound(QList<QPair<QString, int> > fontFileFaceIndexList);
    // One refused font file, with the path as the walk found it.
    void failedFontFileFound(QString fileName, int error);

private:
    bool isCanceled() const;
    static bool reachesShare(const QString &path);
    // Walks the roots; with onShares, what reaches a share is put there
    // instead, before anything on it is looked at.
    void walk(const QStringList &roots, QStringList *onShares);
    void scanPath(const QString &path, int depth, QSet<QString> &walkedFolders, QStringList *onShares);
    void addFontFile(const QString &path);
    // Why a font file cannot even be opened (a FIFO, no permission, a link
    // loop); NoRefusal for a regular file that can be read.
    static Error fileRefusal(const QString &path);

    QStringList m_paths;
    int m_maxDepth;
    const bool m_rootsAreFiles;
};

using FindFontFilesCommandPtr = QSharedPointer<FindFontFilesCommand>;

Q_DECLARE_METATYPE(FindFontFilesCommand::Error)

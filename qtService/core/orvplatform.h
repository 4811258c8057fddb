#pragma once

#include <QString>
#include <QStringList>

class QUrl;

// The few operating-system services the programs need. Everything else in
// the code reaches the system only through these functions; each platform
// has its own implementation file.
class QThreadPool;

class OrvPlatform
{
public:
    // The per-user folder ".orvane" in the user's local data folder, with "/"
    // separators and a trailing "/". Created, readable by the user alone, when
    // missing. Empty when it cannot be found or created; when the data folder
    // is known but the folder cannot be made, failedFolder is the folder
    // (without the trailing "/") and reason the system's reason.
    static QString perUserFolder(QString *failedFolder = nullptr, QString *reason = nullptr);

    // Makes the folder and its missing parents; the folder itself, when it
    // is made, for its owner alone where ownerOnly. True when it is there as a
    // folder; otherwise reason gets the system's reason ("Not a directory"
    // where something else stands in its place or in a parent's).
    static bool makeFolder(const QString &path, bool ownerOnly, QString *reason);

    // The folder of the fonts installed for every user; empty when missing.
    static QString systemFontsFolder();

    // Every folder of fonts installed for all users (on Linux the system
    // folders fontconfig scans: /usr/share/fonts and /usr/local/share/fonts),
    // the existing ones only, each without a trailing "/". Their files cannot
    // be activated or deactivated by the user.
    static QStringList systemFontFolders();

    // Whether the file lies inside one of the system font folders, compared
    // through canonical paths so that links cannot hide where a file is.
    static bool isSystemFontFile(const QString &filePath);

    // Shows the file in the desktop's file manager, selected where the file
    // manager can do so, otherwise opens the folder that holds it. Only the
    // folder is ever opened as a URL, never the file itself. Returns whether
    // either way was accepted. Call from the GUI thread.
    static bool showFileInFileManager(const QString &filePath);

    // Opens the URL in the desktop's program for it (a web page in the
    // browser, a folder in the file manager): the desktop's opener
    // (xdg-open) is started on it, detached, as OrvSpawnedProcess starts
    // children. Returns whether the opener was started.
    static bool openUrl(const QUrl &url);

    // Shows the progress of long work on the program's entry in the desktop's
    // launcher or task bar: percent 0-100, or hidden. Sent through the session
    // bus's launcher-entry convention; without a session bus nothing is sent.
    // Returns whether it was sent.
    static bool publishTaskbarProgress(int percent, bool visible);

    // The primary screen's horizontal logical resolution in dots per inch, or
    // 96 without a GUI application (the console programs).
    static int screenDpi();

    // Whether the file system tells file names apart by letter case: on
    // Linux "a.ttf" and "A.ttf" are two files.
    static Qt::CaseSensitivity fileNameCaseSensitivity();

    // The key under which the library compares, looks up and hashes paths:
    // the path with "/" separators, lower-cased only where file names ignore
    // case. Files are always opened and stored under their real path.
    static QString pathKey(const QString &path);

    // The short form of an existing path, for programs that hand paths on
    // to others. Linux has no short names: the path comes back unchanged.
    // Empty when the path does not exist or has ShortPathLimit characters or
    // more, as where the short form cannot be made.
    static constexpr int ShortPathLimit = 2048;
    static QString shortPathName(const QString &path);

    // The user id of the process on this machine that owns the local end of
    // the TCP connection from peerAddress:peerPort to localAddress:localPort
    // (numeric address texts, IPv4 or IPv6), or -1 when no such connection is
    // known. Lets a server that listens on loopback tell who is calling.
    // Asks the kernel's socket diagnostics, or reads the connection tables
    // under /proc where those are not available (or tablesOnly is set).
    // PeerLookupFailed when neither could be asked (no descriptor was left
    // for the look-up, a table could not be read): the owner is unknown, not
    // somebody else; failure, if given, gets the system's reason.
    static constexpr qint64 PeerLookupFailed = -2;
    static qint64 tcpPeerUserId(const QString &peerAddress, quint16 peerPort,
                                const QString &localAddress, quint16 localPort,
                                bool tablesOnly = false, QString *failure = nullptr);

    // The effective user id of this process.
    static qint64 currentUserId();

    // Whether the process runs with administrator rights (effective user id
    // 0); titles then start with "Administrator: ".
    static bool isAdministrator();

    // Makes a crash or an uncaught exception end the process with exit code 1
    // after one line on standard error, so that a parent sees a plain failure.
    static void installCrashHandler();

    // For a short-lived program that allocates and frees large buffers over
    // and over (an analysis): freed memory stays in the process for the next
    // allocation instead of going back to the system, which would hand it
    // out again one page fault at a time. Call first in main.
    static void keepFreedMemory();

    // Raises the soft limit of open descriptors to the hard one, so that
    // connections a server refuses or serves cannot run it out of them at
    // the usual soft limit of 1,024. False when the limit could not be set.
    // The limit it had before is kept for the children
    // (childDescriptorLimit()).
    static bool raiseDescriptorLimit();

    // The soft limit of open descriptors a child starts with: the one this
    // process started with before raiseDescriptorLimit() raised it, since
    // programs that use select() break above 1,024. 0 while the limit was
    // not raised: children start with this process's own. Set in each child
    // between its start and its program, never by changing this process's
    // limit, which the other threads need meanwhile.
    static quint64 childDescriptorLimit();

    // Whether this process may start count more threads (or children) at
    // once now: each is started and ended again. The system refuses a
    // thread once the user's processes and threads reach the limit of
    // processes (ulimit -u), and a library that waits for a thread it
    // could not start waits for good. False with the system's reason.
    static bool canStartThreads(int count, QString *reason);

    // Makes every thread the pool may run now and keeps them for good, so
    // that no work is handed to a thread the system refuses later: such a
    // pool loses the work, and whoever waits for it waits for good. False
    // when the system refused one (ulimit -u), with the reason.
    static bool keepPoolThreads(QThreadPool *pool, QString *reason);

    // Under a limit of address space (ulimit -v), malloc keeps to few
    // arenas: each thread's own reserves 64 MB of address space, which
    // alone reaches a limit of a few hundred MB. Before any thread starts.
    static void fitMemoryToAddressLimit();
    // Whether the limit of address space (ulimit -v) leaves this process
    // megabytes; false with the limit told in reason.
    static bool hasAddressSpace(qint64 megabytes, QString *reason);
};

#pragma once

#include <QString>
#include <QStringList>

// Tells whether a file the service keeps its data in can be used as the
// SQLite database it should be, before anything is written to it: a file
// that is not one (a wrong header, damaged pages, somebody else's tables)
// would otherwise be used silently and every write to it would fail or
// make matters worse. A file the service may not read, one that another
// program keeps locked, or a folder it may not write, is told apart from a
// damaged file: its data may be sound, and the user must not be told to
// throw it away.
//
// The file is read as any SQLite reader reads it, under a shared lock and
// with its write-ahead log, since other programs (the analysis program,
// sqlite3) may write and checkpoint it at that very moment. Nothing is
// written, and what the reading makes beside the file (-wal, -shm) goes
// again with it unless another connection uses it.
class DatabaseFileCheck
{
public:
    enum Verdict {
        Usable,
        // The file cannot be read (permissions, an I/O error): what it holds
        // is not known.
        NotReadable,
        // The file is not the database it should be.
        Damaged,
        // Another program kept the file locked for longer than the check
        // waits: it is in use, and says nothing of its state.
        Busy
    };

    // How long a check waits for a database that another connection holds
    // locked.
    static constexpr int BusyWaitMs = 5000;

    // tables: the plain names of the tables a file of this kind holds; a
    // file that holds tables must hold at least one of them. A missing or
    // empty file passes: it is made anew. reason: why the file is refused.
    // busyWaitMs: how long a lock held by another connection is waited for.
    static Verdict check(const QString &path, const QStringList &tables, QString *reason,
                         int busyWaitMs = BusyWaitMs);

    // Whether files can be made and written in the folder (a missing folder
    // is made anew); reason: why not, as the system says it.
    static bool isWritableFolder(const QString &folder, QString *reason);
};

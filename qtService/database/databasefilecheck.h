#pragma once

#include <QString>
#include <QStringList>

// Tells whether a file the service keeps its data in can be used as the
// SQLite database it should be, before anything is written to it: a file
// that is not one (a wrong header, damaged pages, somebody else's tables)
// would otherwise be used silently and every write to it would fail or
// make matters worse. A file the service may not read, or a folder it may
// not write, is told apart from a damaged file: its data may be sound, and
// the user must not be told to throw it away. Nothing is written, and
// nothing is created beside the file.
class DatabaseFileCheck
{
public:
    enum Verdict {
        Usable,
        // The file cannot be read (permissions, an I/O error): what it holds
        // is not known.
        NotReadable,
        // The file is not the database it should be.
        Damaged
    };

    // tables: the plain names of the tables a file of this kind holds; a
    // file that holds tables must hold at least one of them. A missing or
    // empty file passes: it is made anew. reason: why the file is refused.
    static Verdict check(const QString &path, const QStringList &tables, QString *reason);

    // Whether files can be made and written in the folder (a missing folder
    // is made anew); reason: why not, as the system says it.
    static bool isWritableFolder(const QString &folder, QString *reason);
};

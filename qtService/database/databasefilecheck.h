#pragma once

#include <QString>
#include <QStringList>

// Tells whether a file the service keeps its data in can be used as the
// SQLite database it should be, before anything is written to it: a file
// that is not one (a wrong header, damaged pages, somebody else's tables)
// would otherwise be used silently and every write to it would fail or
// make matters worse. The file is only read.
class DatabaseFileCheck
{
public:
    // tables: the plain names of the tables a file of this kind holds; a
    // file that holds tables must hold at least one of them. A missing or
    // empty file passes: it is made anew. reason: why the file is refused.
    static bool isUsable(const QString &path, const QStringList &tables, QString *reason);
};

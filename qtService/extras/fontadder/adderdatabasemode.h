#pragma once

#include "adderdatabase.h"

#include <QSqlDatabase>

struct AdderOptions;

namespace vez {
class StaticFont;
}

// Adds the run's database connection for the options' driver and database;
// every connection of one run has the same name, so a new one replaces the
// last. The caller opens and closes it.
QSqlDatabase openDatabaseConnection(const AdderOptions &options);

// Database mode on a SQLite file that does not exist: says so on standard
// error and returns true; only table creation makes a database.
bool reportMissingDatabase(const AdderOptions &options);

// Database mode on a SQLite file that holds no font library (an empty file,
// another program's database): says so on standard error and returns true,
// before any analysis.
bool reportNotALibrary(const AdderOptions &options);

// Table-creation mode, with its messages on standard output; the exit code.
int createDatabaseTables(const AdderOptions &options);

// What the existence check before an analysis found.
enum class StoredFace { Stored, NotStored, Unknown };

// The existence check before an analysis, with its messages on standard
// output and, when it could not be made, the reason on standard error.
// waitedMs: how long it took, which counts against the run's wait for the
// database.
StoredFace reportFontInDatabase(const AdderOptions &options, qint64 *waitedMs);

// Database mode: writes the font row and its feature row, with the messages
// on standard error; the exit code, 1 when either row could not be written.
// A SQLite database held by another program is waited for lockWaitMs at
// most.
int insertFontIntoDatabase(const AdderOptions &options, const vez::StaticFont &font,
                           const vez::AdderFeatureTable &features, int lockWaitMs);

#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

// The analysis program's own way into a font database: it writes one analysed
// face straight into the tables of FontDatabase, laid out and scrambled as the
// font store reads them. Every function works on an open connection and
// leaves it open.
namespace vez {

// Character code to the feature vector of that character.
using AdderFeatureTable = QHash<ushort, QVector<float>>;

// How long one run waits in all for another program's hold of a SQLite
// database: 60 s, or the seconds that ORV_ADDER_LOCK_WAIT_S gives, up to 60.
int lockWaitMs();

// Adds the connection `name` (replacing one of that name) for the driver
// "QSQLITE" or "QMYSQL"; only MySQL takes the credentials. A SQLite
// connection waits lockWaitMs() for a lock. The caller opens and closes it.
QSqlDatabase addAdderConnection(const QString &name, const QString &driver, const QString &databaseName,
                                const QString &userName, const QString &password);

// The font store's creation statements for the driver, plain, in execution
// order; `count` is left alone for a driver without any.
QStringList tableCreationStatements(const QString &driver, int *count);

// Runs every creation statement of the connection's driver, each on its own;
// false when one of them failed.
bool createTablesInDB(QSqlDatabase db);

bool setUserVersionInDB(QSqlDatabase db, int version);

// What a reference feature folder made now would be made from: the number,
// the highest and the sum of the font ids of the feature rows, as
// "rows:highest:sum". Font ids are never handed out twice, so vectors stored,
// removed or replaced change it. Empty when it cannot be read.
QString featureStateInDB(QSqlDatabase db);

// Whether a SQLite database holds the font store's font table, told without
// waiting for a lock: false for an empty file or another program's
// database; `known` is false when that cannot be told now (another program
// holds the file), the reason in `failure`.
bool holdsFontTables(const QString &fileName, bool *known, QString *failure = nullptr);

// Whether a row of table "font" holds the file's hash and the face index;
// `ran`, when given, tells whether the question could be asked at all, and
// `failure` why not.
bool fontExistsInDB(const QString &fontPath, int faceIndex, QSqlDatabase db, bool *ran = nullptr,
                    QString *failure = nullptr);

// The same for a hash known already, such as an analysed record's.
bool fontHashExistsInDB(const QString &fileHash, int faceIndex, QSqlDatabase db, bool *ran = nullptr,
                        QString *failure = nullptr);

// Inserts the font row from its column values (column name to text); the new
// row's id, or -1. A key that is not a column of the table writes nothing.
int insertFontMetadataIntoDB(QSqlDatabase db, const QHash<QString, QString> &columnValues);

// Inserts the feature row of the font; whether it was written.
bool insertFontFeaturesIntoDB(const AdderFeatureTable &features, int fontId, QSqlDatabase db);

} // namespace vez

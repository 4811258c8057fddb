#include "adderdatabase.h"
#include "orvpaths.h"

#include "featuredatablob.h"
#include "fontdatabase.h"
#include "fontfeatures.h"
#include "orvfilehash.h"
#include "scramblers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSet>
#include <QUrl>
#include <QVariantList>

#include <cstring>

namespace vez {

namespace {

const QString mysqlDriver = QStringLiteral("QMYSQL");

// Long enough for a queue of analysis processes writing one row each.
constexpr int DefaultLockWaitMs = 60000;
const char LockWaitVariable[] = "ORV_ADDER_LOCK_WAIT_S";

// Held by every function that writes, for its whole run.
QMutex &databaseFunctionMutex()
{
    static QMutex mutex;
    return mutex;
}

// The transaction statements carry the function's name. SQLite takes the name
// for a syntax error, so there each insert commits on its own; the statements
// stay for the drivers that accept them, and their results do not matter.
void runUnscrambled(QSqlDatabase db, const QString &text)
{
    QSqlQuery query(db);
    query.exec(text);
}

void logFailure(const QSqlQuery &query)
{
    qDebug().noquote() << "E_1_Failed to execute sql:" << query.lastQuery() << "\nError:"
                       << query.lastError().text();
}

// The vectors as the font store keeps them: the bit patterns of the floats.
QByteArray featureDataBlob(const AdderFeatureTable &table)
{
    static_assert(sizeof(float) == sizeof(int), "one word per value");
    FontFeatures features;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QVector<int> words(it.value().size());
        std::memcpy(words.data(), it.value().constData(), sizeof(float) * size_t(words.size()));
        features.setFeatures(it.key(), words);
    }
    return FeatureDataBlob::fromFeatures(features);
}

} // namespace

int lockWaitMs()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(LockWaitVariable, &ok);
    return ok && seconds >= 0 && seconds <= DefaultLockWaitMs / 1000 ? seconds * 1000 : DefaultLockWaitMs;
}

QSqlDatabase addAdderConnection(const QString &name, const QString &driver, const QString &databaseName,
                                const QString &userName, const QString &password)
{
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
#ifndef ORV_HAVE_QMYSQL_DRIVER
    if (driver == mysqlDriver) {
        qDebug().noquote() << "E_1_This build has no MySQL driver";
        return QSqlDatabase();
    }
#endif
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    db.setDatabaseName(databaseName);
    if (driver == mysqlDriver) {
        db.setUserName(userName);
        db.setPassword(password);
    } else {
        // Several analysis processes may write into one file at once: wait
        // for the lock instead of failing at the first collision.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWaitMs()));
    }
    return db;
}

QString featureStateInDB(QSqlDatabase db)
{
    const QString statement = QStringLiteral("SELECT count(%1), coalesce(max(%1), 0), coalesce(sum(%1), 0) FROM %2");
    const QString fontId = QStringLiteral("font_id");
    const QString feature = QStringLiteral("feature");
    // Scrambled as the store writes it; plain as a hand-made file may be.
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!(query.exec(statement.arg(scrambleSqlString(fontId), scrambleSqlString(feature)))
          || query.exec(statement.arg(fontId, feature)))
        || !query.next())
        return QString();
    return QStringLiteral("%1:%2:%3")
        .arg(query.value(0).toLongLong())
        .arg(query.value(1).toLongLong())
        .arg(query.value(2).toLongLong());
}

bool holdsFontTables(const QString &fileName, bool *known, QString *failure)
{
    *known = false;
    bool holds = false;
    const QString name = QStringLiteral("tables-%1").arg(QCoreApplication::applicationPid());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QUrl::fromLocalFile(fileName).toString(QUrl::FullyEncoded) + QLatin1String("?mode=ro"));
        // No wait: a file another program holds is looked at by the write.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=0"));
        QSqlQuery query(db);
        if (!db.open()) {
            if (failure)
                *failure = db.lastError().text();
        } else if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
            if (failure)
                *failure = query.lastError().text();
            // SQLITE_NOTADB: the file is no database at all.
            *known = query.lastError().nativeErrorCode() == QLatin1String("26");
        } else {
            QSet<QString> tables;
            while (query.next())
                tables.insert(query.value(0).toString());
            // The font table makes a library; one that lost another table
            // is a damaged library, told by the write that meets it.
            const QString font = QStringLiteral("font");
            holds = tables.contains(font) || tables.contains(scrambleSqlString(font));
            *known = true;
        }
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return holds;
}

QStringList tableCreationStatements(const QString &driver, int *count)
{
    return FontDatabase::schemaStatements(driver, count);
}

bool createTablesInDB(QSqlDatabase db)
{
    QMutexLocker locker(&databaseFunctionMutex());
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    const bool newFile = sqlite && db.tables(QSql::Tables).isEmpty();
    int count = 0;
    const QStringList statements = tableCreationStatements(db.driverName(), &count);
    bool allRan = !statements.isEmpty();
    for (const QString &statement : statements) {
        QSqlQuery query(db);
        const QString scrambled = FontDatabase::scrambledStatement(statement);
        qDebug().noquote() << "M_2_Executing:\n" + scrambled;
        if (query.exec(scrambled)) {
            qDebug().noquote() << "M_2_SQL executed ok";
        } else {
            qDebug().noquote() << "E_1_Failed to execute the SQL!!!" << query.lastError().text();
            allRan = false;
        }
    }
    // The rows this program writes into a new file are those of today's
    // analysis: the service must not analyse them again.
    if (newFile && allRan && !FontDatabase::setAnalysisRevision(db, FontDatabase::AnalysisRevision))
        allRan = false;
    return allRan;
}

bool setUserVersionInDB(QSqlDatabase db, int version)
{
    QMutexLocker locker(&databaseFunctionMutex());
    // A library that keeps its analysis revision in its user version (an
    // older release's, 0) gets it noted apart first: the version given here
    // says nothing about the records.
    if (db.driverName() == QLatin1String("QSQLITE")) {
        const int revision = FontDatabase::analysisRevision(db);
        if (revision < 0 || !FontDatabase::setAnalysisRevision(db, revision))
            return false;
    }
    QSqlQuery query(db);
    return query.prepare(QStringLiteral("PRAGMA user_version=%1").arg(version)) && query.exec();
}

bool fontExistsInDB(const QString &fontPath, int faceIndex, QSqlDatabase db, bool *ran, QString *failure)
{
    if (ran)
        *ran = true;
    if (!QFileInfo::exists(fontPath))
        return false;
    const QString hash = orv::computeFileHash(fontPath);
    return !hash.isEmpty() && fontHashExistsInDB(hash, faceIndex, db, ran, failure);
}

bool fontHashExistsInDB(const QString &fileHash, int faceIndex, QSqlDatabase db, bool *ran, QString *failure)
{
    if (ran)
        *ran = false;
    QSqlQuery query(db);
    // A statement that cannot be made (its schema held by another program)
    // fails here, with the reason.
    const bool prepared = query.prepare(scrambleSqlString(
        QStringLiteral("select id from font where filehash=:hash and face_index=:faceIndex")));
    query.bindValue(scrambleSqlString(QStringLiteral(":hash")), scrambleValueString(fileHash));
    // The face index column holds plain integers, as every exempt column does.
    query.bindValue(scrambleSqlString(QStringLiteral(":faceIndex")), faceIndex);
    qDebug().noquote() << "M_2_Font hash:" << fileHash;
    if (!prepared || !query.exec()) {
        logFailure(query);
        if (failure)
            *failure = query.lastError().text();
        return false;
    }
    if (ran)
        *ran = true;
    return query.next();
}

int insertFontMetadataIntoDB(QSqlDatabase db, const QHash<QString, QString> &columnValues)
{
    QMutexLocker locker(&databaseFunctionMutex());

    QSqlQuery probe(db);
    const bool probed = probe.exec(scrambleSqlString(QStringLiteral("select * from font limit 1")));
    qDebug().noquote() << "M_2_" << probe.lastQuery() << probe.lastError().text();
    if (!probed)
        return -1;
    const QSqlRecord table = probe.record();
    probe.finish();

    // Only the fixed keys of the font record arrive here, and each must name
    // a column the table really has before it becomes part of the statement.
    QStringList columns;
    QStringList placeholders;
    for (auto it = columnValues.cbegin(); it != columnValues.cend(); ++it) {
        if (!table.contains(scrambleSqlString(it.key()))) {
            qDebug().noquote() << "E_1_Field:" << it.key() << "does not exists!!!";
            return -1;
        }
        columns.append(it.key());
        placeholders.append(QLatin1Char(':') + it.key());
    }

    const QString transactionName = QStringLiteral("vez::insertFontMetadataIntoDB");
    runUnscrambled(db, QStringLiteral("begin transaction ") + transactionName);
    // utf8mb4: MySQL's "utf8" cannot carry characters outside the BMP.
    if (db.driverName() == mysqlDriver)
        runUnscrambled(db, QStringLiteral("set names utf8mb4"));

    int id = -1;
    {
        QSqlQuery insert(db);
        const QString statement = QStringLiteral("insert into font(%1) values (%2)")
                                      .arg(columns.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
        if (insert.prepare(scrambleSqlString(statement))) {
            for (auto it = columnValues.cbegin(); it != columnValues.cend(); ++it) {
                const QString column = scrambleSqlString(it.key());
                const bool text = table.field(column).type() == QVariant::String;
                insert.bindValue(QLatin1Char(':') + column,
                                 text ? orv::storableText(scrambleValueString(it.value())) : QVariant(it.value()));
            }
        }
        if (insert.exec())
            id = insert.lastInsertId().toInt();
        else
            qDebug().noquote() << "E_1_" << insert.lastError().text();
    }

    runUnscrambled(db, QStringLiteral("commit transaction ") + transactionName);
    return id;
}

bool insertFontFeaturesIntoDB(const AdderFeatureTable &features, int fontId, QSqlDatabase db)
{
    QMutexLocker locker(&databaseFunctionMutex());
    const QString transactionName = QStringLiteral("vez::insertFontFeaturesIntoDB");
    runUnscrambled(db, QStringLiteral("begin transaction ") + transactionName);

    bool inserted = false;
    {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        query.prepare(scrambleSqlString(
            QStringLiteral("INSERT INTO feature (font_id,`character`,featuredata) VALUES (?,?,?)")));
        query.addBindValue(QVariantList{fontId});
        query.addBindValue(QVariantList{0});
        query.addBindValue(QVariantList{featureDataBlob(features)});
        inserted = query.execBatch();
        if (!inserted)
            qDebug().noquote() << "E_1_" << query.lastError().text();
    }

    runUnscrambled(db, QStringLiteral("commit transaction ") + transactionName);
    if (!inserted)
        qDebug().noquote() << QStringLiteral("E_1_Failed to add features for font id %1. Error").arg(fontId)
                           << __FILE__ << __LINE__;
    return inserted;
}

} // namespace vez

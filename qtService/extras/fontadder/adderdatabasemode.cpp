#include "adderdatabasemode.h"

#include "adderoptions.h"
#include "facewritelock.h"
#include "staticfont.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtDebug>

#include <cstdio>
#include <optional>

namespace {

void printOut(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void printError(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QSqlDatabase openDatabaseConnection(const AdderOptions &options)
{
    const QString name = QStringLiteral("connection-%1").arg(QCoreApplication::applicationPid());
    QSqlDatabase db = vez::addAdderConnection(name, options.driverName, options.dbname, options.username,
                                              options.password);
    // Only table creation makes a database file; every other mode opens one
    // that exists ("mode=rw" never creates), so that a wrong name leaves no
    // empty file behind to pass for a database.
    if (options.driverName == QLatin1String("QSQLITE") && !options.createDatabase) {
        db.setDatabaseName(QUrl::fromLocalFile(options.dbname).toString(QUrl::FullyEncoded) + QLatin1String("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;") + db.connectOptions());
    }
    return db;
}

bool reportMissingDatabase(const AdderOptions &options)
{
    if (options.createDatabase || options.dbname == QLatin1String("stdout")
        || options.driverName != QLatin1String("QSQLITE") || QFileInfo::exists(options.dbname))
        return false;
    printError("The database " + options.dbname.toLocal8Bit() + " does not exist: make it with --createDatabase\n");
    return true;
}

bool reportNotALibrary(const AdderOptions &options)
{
    if (options.createDatabase || options.dbname == QLatin1String("stdout")
        || options.driverName != QLatin1String("QSQLITE"))
        return false;
    bool known = false;
    if (vez::holdsFontTables(options.dbname, &known) || !known)
        return false;
    printError("The file " + options.dbname.toLocal8Bit()
               + " is not a font library: it holds no font tables. Make a library with orvfontadder "
                 "--createDatabase -d FILE\n");
    return true;
}

int createDatabaseTables(const AdderOptions &options)
{
    printOut("Creating database " + options.dbname.toLocal8Bit() + " (" + options.driverName.toLocal8Bit()
             + ")....\n");
    qDebug().noquote() << "M_2_Library paths:" << QCoreApplication::libraryPaths();

    QSqlDatabase db = openDatabaseConnection(options);
    if (!db.open()) {
        printOut("Failed to open database\nExiting...\n");
        return 1;
    }
    const bool created = vez::createTablesInDB(db);
    printOut(created ? "Tables created\n" : "Error! Tables not created!\n");
    if (options.driverName == QLatin1String("QSQLITE"))
        vez::setUserVersionInDB(db, options.version);
    db.close();
    return created ? 0 : 1;
}

StoredFace reportFontInDatabase(const AdderOptions &options, qint64 *waitedMs)
{
    QElapsedTimer timer;
    timer.start();
    printOut("Checking is font exists...");
    // Record mode has no database to look into: no face is stored there.
    if (options.dbname == QLatin1String("stdout")) {
        *waitedMs = 0;
        printOut("Font is not found in database...\n");
        return StoredFace::NotStored;
    }
    QSqlDatabase db = openDatabaseConnection(options);
    bool ran = false;
    QString failure;
    const bool stored = db.open() ? vez::fontExistsInDB(options.inputfile, options.faceIndex, db, &ran, &failure)
                                  : (failure = db.lastError().text(), false);
    db.close();
    *waitedMs = timer.elapsed();
    if (stored) {
        printOut("Font is already in database... exiting...\n");
        return StoredFace::Stored;
    }
    // A check that could not be made (another program held the database
    // for the whole wait) finds nothing either way: the face is not
    // analysed for a write that would wait again.
    if (!ran) {
        printOut("Font could not be looked for in database...\n");
        printError("Cannot look for the font in the database: " + failure.toLocal8Bit() + "\n");
        return StoredFace::Unknown;
    }
    printOut("Font is not found in database...\n");
    return StoredFace::NotStored;
}

namespace {

// Writes the face's rows on an open connection, inside the transaction when
// one could begin (always with the existence check), with the messages; the
// exit code. `committed` tells whether the transaction has ended.
int writeFace(QSqlDatabase db, const AdderOptions &options, const vez::StaticFont &font,
              const vez::AdderFeatureTable &features, bool inTransaction, bool *committed)
{
    if (options.checkIfExists) {
        bool checked = false;
        if (vez::fontHashExistsInDB(font.fileHash(), options.faceIndex, db, &checked)) {
            printOut("Font is already in database... exiting...\n");
            return 0;
        }
        if (!checked) {
            printError("Inserting font in DB failed\n");
            return 1;
        }
    }

    QHash<QString, QString> values = font.columnValues();
    if (options.startid == -1)
        values.remove(QStringLiteral("id"));
    else
        values.insert(QStringLiteral("id"), QString::number(options.startid));
    const int id = vez::insertFontMetadataIntoDB(db, values);
    if (id == -1) {
        printError("Inserting font in DB failed\n");
        return 1;
    }
    if (!vez::insertFontFeaturesIntoDB(features, id, db)) {
        printError("Inserting features in DB failed!\n");
        return 1;
    }
    if (inTransaction) {
        if (!db.commit()) {
            printError("Inserting font in DB failed\n");
            qDebug().noquote() << "E_1_" << db.lastError().text();
            return 1;
        }
        *committed = true;
    }
    printError("Font inserted, id:" + QByteArray::number(id) + "\n");
    return 0;
}

} // namespace

int insertFontIntoDatabase(const AdderOptions &options, const vez::StaticFont &font,
                           const vez::AdderFeatureTable &features, int lockWaitMs)
{
    QSqlDatabase db = openDatabaseConnection(options);
    if (!db.open()) {
        printError("Cannot open the database: " + db.lastError().text().toLocal8Bit() + "\n");
        printError("Inserting font in DB failed\n");
        return 1;
    }
    int exitCode = 1;
    {
        // The check before the analysis let the face through, but another
        // program may have stored it since: it is asked again where no other
        // program can store it before this insert, under the face's lock and
        // inside the write's transaction.
        std::optional<FaceWriteLock> faceLock;
        if (options.checkIfExists)
            faceLock.emplace(db, font.fileHash(), options.faceIndex);
        if (faceLock && !faceLock->isHeld()) {
            printError("Cannot lock the face in the database: " + faceLock->errorText().toLocal8Bit() + "\n");
            printError("Inserting font in DB failed\n");
        } else {
            // The font row and its feature row are stored together or not at
            // all: a font row alone would pass the existence check of a later
            // run and never get its features. SQLite takes the write lock at
            // once, so that two processes never both hold a read lock that
            // each needs to upgrade.
            const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
            QSqlQuery begin(db);
            // What is left of the run's wait for another program's hold.
            if (sqlite)
                begin.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(qMax(0, lockWaitMs)));
            const bool inTransaction = sqlite ? begin.exec(QStringLiteral("BEGIN IMMEDIATE")) : db.transaction();
            const QSqlError beginError = sqlite ? begin.lastError() : db.lastError();
            begin.finish();
            if (!inTransaction && (options.checkIfExists || sqlite)) {
                // Outside a transaction the second check would be no check,
                // and a SQLite file that could not be locked for the write
                // would be waited for again by each statement.
                printError("Cannot begin the write: " + beginError.text().toLocal8Bit() + "\n");
                printError("Inserting font in DB failed\n");
            } else {
                bool committed = false;
                exitCode = writeFace(db, options, font, features, inTransaction, &committed);
                if (inTransaction && !committed)
                    db.rollback();
            }
        }
    }
    db.close();
    return exitCode;
}

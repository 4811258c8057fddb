#include "adderdatabasemode.h"

#include "adderoptions.h"
#include "staticfont.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtDebug>

#include <cstdio>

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

bool reportFontInDatabase(const AdderOptions &options)
{
    printOut("Checking is font exists...");
    QSqlDatabase db = openDatabaseConnection(options);
    db.open();
    if (vez::fontExistsInDB(options.inputfile, options.faceIndex, db)) {
        printOut("Font is already in database... exiting...\n");
        return true;
    }
    printOut("Font is not found in database...\n");
    db.close();
    return false;
}

int insertFontIntoDatabase(const AdderOptions &options, const vez::StaticFont &font,
                           const vez::AdderFeatureTable &features)
{
    QSqlDatabase db = openDatabaseConnection(options);
    if (!db.open())
        printError("Cannot open the database: " + db.lastError().text().toLocal8Bit() + "\n");
    QHash<QString, QString> values = font.columnValues();
    if (options.startid == -1)
        values.remove(QStringLiteral("id"));
    else
        values.insert(QStringLiteral("id"), QString::number(options.startid));

    // The font row and its feature row are stored together or not at all: a
    // font row alone would pass the existence check of a later run and never
    // get its features. SQLite takes the write lock at once, so that two
    // processes never both hold a read lock that each needs to upgrade.
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    const bool inTransaction = db.isOpen() && (sqlite ? QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE")) : db.transaction());

    int exitCode = 1;
    const int id = db.isOpen() ? vez::insertFontMetadataIntoDB(db, values) : -1;
    if (id == -1) {
        printError("Inserting font in DB failed\n");
    } else if (!vez::insertFontFeaturesIntoDB(features, id, db)) {
        printError("Inserting features in DB failed!\n");
    } else if (inTransaction && !db.commit()) {
        printError("Inserting font in DB failed\n");
        qDebug().noquote() << "E_1_" << db.lastError().text();
    } else {
        printError("Font inserted, id:" + QByteArray::number(id) + "\n");
        exitCode = 0;
    }
    if (exitCode != 0 && inTransaction)
        db.rollback();
    db.close();
    return exitCode;
}

/*
 * Gives a test a font service it can start, feed with paths and stop, and a second route to the
 * results that bypasses the service. Service turns signals into counters, and its start, stop and
 * scan block until those counters or the scanner's state show the outcome. StoredFonts and
 * SqlTables open database files by path, so a test can compare what was written with what the
 * running service reports. The free functions supply font files to scan and run a command to its
 * end.
 */
#pragma once

#include "cleardatabasecommand.h"
#include "testwait.h"
#include "fontadder.h"
#include "fontconfigenvironment.h"
#include "fontdatabase.h"
#include "fontmanagementservice.h"
#include "orvfontrepository.h"
#include "orvpaths.h"
#include "relationalfontrepositorystrategy.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <atomic>
#include <memory>

// A service over a per-user folder of its own (temporary HOME and XDG
// folders), started and stopped by the test, and views of what it stored,
// read from the files themselves.
namespace servicetest {

// Installed faces (fonts-dejavu, fonts-liberation2), in name order.
inline QStringList debianFaces(int count)
{
    QStringList faces;
    const QString root = QStringLiteral("/usr/share/fonts/truetype/");
    for (const QString &folder : {QStringLiteral("dejavu"), QStringLiteral("liberation2")}) {
        const QStringList names = QDir(root + folder).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
        for (const QString &name : names)
            faces.append(root + folder + QLatin1Char('/') + name);
    }
    // The order is by folder first, then by name, and a count above what is installed returns them
    // all. If dejavu held 6 files, a count of 8 would give those 6 and the first 2 of liberation2.
    return faces.mid(0, count);
}

// Copies of the faces in a folder of their own, where sidecars may be written.
inline QStringList copyFaces(const QStringList &faces, const QString &folder)
{
    QDir().mkpath(folder);
    QStringList copies;
    for (const QString &face : faces) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(face).fileName();
        // QFile::copy does not overwrite, so a file already at the target stays as it is and its
        // path is still listed.
        QFile::copy(face, target);
        copies.append(target);
    }
    return copies;
}

class Service
{
public:
    Service()
        : service(new FontManagementService)
    {
        // Connected without a receiver object, the lambdas run in whichever thread emits, hence
        // the atomic counters.
        QObject::connect(service.data(), &FontManagementService::stopped, [this] { ++stops; });
        QObject::connect(service.data(), &FontManagementService::startFailed, [this](QString) { ++failures; });
    }

    // Releases the service while the counters still exist; left to member order, they would be
    // destroyed before it, and a late signal would write to dead members.
    ~Service() { service.reset(); }

    bool start()
    {
        service->start();
        return orvtest::waitFor([this] { return service->isStarted() || failures > 0; })
               && service->isStarted();
    }

    bool stop()
    {
        // Read before the call, so that a stop signalled from within stop() counts and one from an
        // earlier round does not.
        const int before = stops;
        service->stop();
        return orvtest::waitForEnd([this, before] { return stops > before; });
    }

    // Hands the paths to the scanner and waits until the library holds
    // count fonts and the scanner is idle.
    bool scan(const QStringList &paths, int count)
    {
        if (service->addFonts(paths) != FontManagementService::NoError)
            return false;
        const auto adder = service->fontAdder();
        const auto repository = service->fontRepository();
        // The count is the library's total, not the number added: with 3 fonts stored and 2 new
        // ones, pass 5. Reaching 6 also ends the wait, but the exact comparison below then makes
        // the scan fail.
        const bool done =
            orvtest::waitFor([&] { return repository->fontCount() >= count && adder->state() == 0; });
        if (!done || repository->fontCount() != count)
            qWarning() << "scan ended with" << repository->fontCount() << "fonts, scanner state" << adder->state()
                       << "faces" << adder->numberOfFonts() << "added" << adder->numberOfAddedFonts();
        return done && repository->fontCount() == count;
    }

    QHash<QString, int> idsByFileName()
    {
        QHash<QString, int> ids;
        for (const StaticFontPtr &font : service->fontRepository()->fonts())
            ids.insert(font->fileName(), font->id());
        return ids;
    }

    FontManagementServicePtr service;
    std::atomic<int> stops{0};
    std::atomic<int> failures{0};
};

// The records as vez.db holds them, read through a store of their own.
class StoredFonts
{
public:
    explicit StoredFonts(const QString &path)
        : m_database(QSharedPointer<FontDatabase>::create(path))
        , m_store(QSharedPointer<RelationalFontRepositoryStrategy>::create(m_database))
    {
    }
    QList<StaticFontPtr> fonts() { return m_store->fonts(); }
    StaticFontPtr font(int id) { return m_store->font(id); }
    QSet<int> ids()
    {
        QSet<int> result;
        for (const StaticFontPtr &font : fonts())
            result.insert(font->id());
        return result;
    }

private:
    // Must stay declared before m_store, whose initialiser uses it.
    QSharedPointer<FontDatabase> m_database;
    QSharedPointer<RelationalFontRepositoryStrategy> m_store;
};

// Plain SQL over a database file (user.db, vez.db), on a connection of its own.
class SqlTables
{
public:
    explicit SqlTables(const QString &path)
        : m_name(QUuid::createUuid().toString())
    {
        // The unique name keeps several instances apart, since adding a connection under a used
        // name replaces the old one. The local handle ends with the constructor, as removeDatabase
        // expects no handle in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~SqlTables() { QSqlDatabase::removeDatabase(m_name); }

    QVariantList column(const QString &statement, const QVariantList &values = {})
    {
        QVariantList result;
        {
            QSqlQuery query(QSqlDatabase::database(m_name));
            query.prepare(statement);
            for (const QVariant &value : values)
                query.addBindValue(value);
            // A failed statement comes back as a single text value, so a comparison in a test
            // shows the statement.
            if (!query.exec())
                return {QStringLiteral("error: ") + statement};
            while (query.next())
                result.append(query.value(0));
        }
        return result;
    }

    QStringList groupNames()
    {
        QStringList names;
        // The quotes are needed because group is an SQL keyword.
        for (const QVariant &value : column(QStringLiteral("SELECT name FROM 'group' ORDER BY id")))
            names.append(value.toString());
        return names;
    }

    // The font hashes that belong to a group.
    QSet<QString> members(int groupId)
    {
        QSet<QString> hashes;
        for (const QVariant &value : column(QStringLiteral("SELECT f.filehash FROM belongs_to b JOIN font f "
                                                           "ON f.id = b.id_font WHERE b.id_group = ?"),
                                            {groupId}))
            hashes.insert(value.toString());
        return hashes;
    }

    bool isHidden(const QString &fontHash)
    {
        const QVariantList values = column(QStringLiteral("SELECT hidden FROM font WHERE filehash = ?"), {fontHash});
        // An unknown hash gives false, just like a font that is not hidden.
        return !values.isEmpty() && values.first().toBool();
    }

    bool execute(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name));
        return query.exec(statement);
    }

private:
    QString m_name;
};

inline QString perUserFolder()
{
    return orv::userSettingsFolder();
}

template<typename CommandPtr>
AbstractAsynchronousCommand::State run(const CommandPtr &command)
{
    command->start();
    command->waitForFinished();
    // Read only after the wait, so the caller gets the state the command ended in.
    return command->state();
}

} // namespace servicetest

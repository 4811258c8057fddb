/*
 * Sets up both scanner databases with their stores and runs insertion jobs against them, so that a
 * test can check what was written. The stores are built from the bottom up: the database, the
 * relational store on it, the cache over that, and the repositories on top. A test hands a batch
 * to run() and then reads the tables through query() and count(), which ask a separate sqlite3
 * process and so see what the files hold rather than what the cache holds.
 */
#pragma once

#include "cachedfontrepositorystrategy.h"
#include "fontandfeatureinsertionjob.h"
#include "fontdatabase.h"
#include "orvfeaturerepository.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scramblers.h"
#include "testprocess.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>

namespace scannertest {

// vez.db and user.db with the service's stores, in a temporary folder or in
// a given one (which then outlives the library).
struct Library
{
    using StoreWrapper = std::function<FontRepositoryStrategyPtr(FontRepositoryStrategyPtr)>;

    explicit Library(const StoreWrapper &wrap = StoreWrapper(), const QString &folder = QString())
        : path(folder.isEmpty() ? dir.path() : folder)
    {
        database = QSharedPointer<FontDatabase>::create(filePath(QStringLiteral("vez.db")));
        relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        FontRepositoryStrategyPtr store(new CachedFontRepositoryStrategy(relational));
        // The wrapper is given the cached store, so it stands between the font repository and the
        // cache; relational still names the store beneath.
        if (wrap)
            store = wrap(store);
        userDatabase->open(filePath(QStringLiteral("user.db")));
        fonts = QSharedPointer<OrvFontRepository>::create(store, userDatabase);
        featureStore = QSharedPointer<RelationalFeatureRepositoryStrategy>::create(database);
        features = QSharedPointer<OrvFeatureRepository>::create(featureStore);
    }

    QString filePath(const QString &name) const { return QDir(path).filePath(name); }

    FontAndFeatureInsertionJobPtr run(const FontAndFeatureInsertionJob::Batch &batch)
    {
        // Waits for the end, so the caller can check the job and the tables at once.
        FontAndFeatureInsertionJobPtr job(new FontAndFeatureInsertionJob(batch, userDatabase, fonts, features));
        job->start();
        job->waitForFinished();
        return job;
    }

    // The answer of the sqlite3 program to one statement; vez.db keeps its
    // table names scrambled, so pass them through table().
    QString query(const QString &file, const QString &statement) const
    {
        const orvtest::ProcessResult result =
            orvtest::runProcess(QStringLiteral("sqlite3"), {filePath(file), statement});
        return result.ok() ? QString::fromUtf8(result.output).trimmed() : QStringLiteral("<failed>");
    }

    static QString table(const QString &file, const QString &name)
    {
        return file == QLatin1String("vez.db") ? scrambleSqlString(name) : name;
    }

    // Rows of a table.
    int count(const QString &file, const QString &name) const
    {
        // A failed query answers "<failed>", which is no number, so the result is -1, while an
        // empty table gives 0.
        bool ok = false;
        const int rows = query(file, QStringLiteral("select count(*) from ") + table(file, name)).toInt(&ok);
        return ok ? rows : -1;
    }

    // Declared before path, whose initialiser may read dir.path(), and destroyed after the stores
    // below.
    QTemporaryDir dir;
    QString path;
    QSharedPointer<FontDatabase> database;
    QSharedPointer<RelationalFontRepositoryStrategy> relational;
    const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
    QSharedPointer<OrvFontRepository> fonts;
    QSharedPointer<RelationalFeatureRepositoryStrategy> featureStore;
    QSharedPointer<OrvFeatureRepository> features;
};

} // namespace scannertest

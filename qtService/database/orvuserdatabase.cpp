/*
 * Keeps the user's own data about fonts (ranking, note, hidden flag, family, groups) in an SQLite
 * file, keyed by font hash. A write method usually opens a Writing, which holds the SQLite
 * transaction, then an OperationLock, and may nest savepoint levels inside; a failed statement
 * spoils its level, which is undone as it ends. Signals are queued during the work and emitted
 * after the commit, with the locks released. Four caches answer repeated single reads and are
 * emptied for the fonts a write names. open() comes first: without a connection the calls give
 * their failure answers.
 */
#include "orvuserdatabase.h"

#include "databaseconnectionfactory.h"

#include <QDebug>
#include <QMetaType>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <optional>

namespace {

// The creation script and the last key of m_migrations must both end at this version. Raising it
// takes a new entry in m_migrations and the same change in creationScript(), or new and migrated
// files would differ under one number.
const int currentUserVersion = 6;
const char userVersionStatement[] = "PRAGMA user_version = %1";

// The statements that create a new file at the current version, in order.
const QStringList &creationScript()
{
    // The UNIQUE on filehash carries other code: ensureFontRows() relies on it to let INSERT OR
    // IGNORE pass over fonts that have a row. The version is set by the last statement, in the
    // same transaction as the tables, so a file whose creation fails is still at version 0 and
    // gets the script again at the next open.
    static const QStringList script = {
        QStringLiteral("CREATE TABLE 'belongs_to' ('id_font' INTEGER NOT NULL ,'id_group' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_group'));"),
        QStringLiteral("CREATE TABLE 'font' ('id' INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,'ranking' INTEGER ,'id_note' INTEGER ,'filehash' CHAR(42) NOT NULL UNIQUE ,`hidden` BOOL DEFAULT FALSE ,`id_user_defined_family` INTEGER DEFAULT 0);"),
        QStringLiteral("CREATE TABLE 'group' ('id' INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,'name' CHAR(64) ,'id_parent' INTEGER);"),
        QStringLiteral("CREATE TABLE 'note' ('id' INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,'text' CHAR(4096));"),
        QStringLiteral("CREATE TABLE `user_defined_family`\n(`id` INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,`family_name` VARCHAR);"),
        QStringLiteral("CREATE TABLE 'project' ('id' INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,'name' CHAR(64) NOT NULL ,'filename' CHAR(1024) NOT NULL );"),
        QStringLiteral("CREATE TABLE 'tag' ('id' INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,'text' CHAR(64) NOT NULL );"),
        QStringLiteral("CREATE TABLE 'tagged_with' ('id_font' INTEGER NOT NULL ,'id_tag' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_tag'));"),
        QStringLiteral("CREATE TABLE 'used_in' ('id_font' INTEGER NOT NULL ,'id_project' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_project'));"),
        QStringLiteral("CREATE TABLE 'properties' ('last_sync' DATETIME PRIMARY KEY  NOT NULL )"),
        QStringLiteral("CREATE TRIGGER on_delete_tag AFTER DELETE ON tag\nBEGIN\n    DELETE FROM tagged_with WHERE id_tag=old.id;\nEND"),
        QStringLiteral("CREATE TRIGGER on_delete_project AFTER DELETE ON project\nBEGIN\n    DELETE FROM used_in WHERE id_project=old.id;\nEND"),
        QStringLiteral("CREATE TRIGGER on_delete_used_in AFTER DELETE ON used_in\nBEGIN\n    DELETE FROM project WHERE id IN (SELECT project.id\nFROM project LEFT OUTER JOIN used_in\nON project.id=used_in.id_project\nGROUP BY project.id\nHAVING COUNT(used_in.id_project) = 0);\nEND"),
        QStringLiteral("CREATE TRIGGER on_delete_group AFTER DELETE ON `group`\nBEGIN\n    DELETE FROM belongs_to WHERE id_group=old.id;\n    DELETE FROM `group` WHERE id_parent=old.id;\nEND"),
        QStringLiteral("CREATE TRIGGER on_delete_font AFTER DELETE ON `font`\nBEGIN\n    DELETE FROM note WHERE id = old.id_note AND NOT EXISTS (SELECT id_note\nFROM `font`\nWHERE id_note=old.id_note);\n    DELETE FROM user_defined_family WHERE id = old.id_user_defined_family AND NOT EXISTS (SELECT id_user_defined_family\nFROM `font`\nWHERE id_user_defined_family=old.id_user_defined_family);\n    DELETE FROM belongs_to WHERE id_font NOT IN (SELECT id FROM font);\n    DELETE FROM used_in WHERE id_font NOT IN (SELECT id FROM font);\n    DELETE FROM tagged_with WHERE id_font NOT IN (SELECT id FROM font);\nEND"),
        QString::fromLatin1(userVersionStatement).arg(currentUserVersion),
    };
    return script;
}


QList<QVariant> toVariants(const QList<int> &ids)
{
    QList<QVariant> values;
    values.reserve(ids.size());
    for (int id : ids)
        values.append(id);
    return values;
}

QList<QVariant> toVariants(const QStringList &texts)
{
    QList<QVariant> values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

// Leaves the generation alone; forgetCachedValues() empties all four caches this way and then
// raises it once.
template<typename T>
void clearCache(QHash<OrvUserDatabase::FontHash, T> &cache, QReadWriteLock &lock)
{
    QWriteLocker locker(&lock);
    cache.clear();
}

// Drops the cached values of the given fonts only: every write changes the
// values of the fonts it names and of no other.
// The generation grows after the values are gone, so that a reader that sees
// the new generation also misses the old values.
template<typename T>
void forget(QHash<OrvUserDatabase::FontHash, T> &cache, QReadWriteLock &lock,
            const QList<OrvUserDatabase::FontHash> &fontHashList, QAtomicInteger<quint64> &generation)
{
    {
        QWriteLocker locker(&lock);
        for (const OrvUserDatabase::FontHash &fontHash : fontHashList)
            cache.remove(fontHash);
    }
    generation.fetchAndAddOrdered(1);
}

// The list without repeats, in its order.
QList<OrvUserDatabase::FontHash> distinctHashes(const QList<OrvUserDatabase::FontHash> &fontHashList)
{
    // Callers compare the size of this list with the rows a statement touched. For {a, a, b} an
    // UPDATE with IN reaches 2 rows, so counting the repeat would expect 3 and make
    // expectRowsTouched() undo a good write.
    QList<OrvUserDatabase::FontHash> result;
    QSet<OrvUserDatabase::FontHash> seen;
    for (const OrvUserDatabase::FontHash &fontHash : fontHashList) {
        if (!seen.contains(fontHash)) {
            seen.insert(fontHash);
            result.append(fontHash);
        }
    }
    return result;
}

// Pieces small enough for one statement's placeholders.
QList<QList<OrvUserDatabase::FontHash>> chunksOf(const QList<OrvUserDatabase::FontHash> &fontHashList)
{
    // With a limit of M values, a list of 2M + 1 hashes gives pieces of M, M and 1. An empty list
    // gives no piece at all, so a caller whose statement must run even then has to supply one
    // empty piece itself, as groups() and selectTexts() do.
    QList<QList<OrvUserDatabase::FontHash>> chunks;
    for (int first = 0; first < fontHashList.size(); first += DatabaseConnectionFactory::maxBoundValues)
        chunks.append(fontHashList.mid(first, DatabaseConnectionFactory::maxBoundValues));
    return chunks;
}

void logBoundValues(const QSqlQuery &query)
{
    const QMap<QString, QVariant> values = query.boundValues();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        qDebug().noquote() << "E_1_key:" << it.key() << "value:" << it.value().toString();
}

// Binds by position, after whatever was bound before. Calls must therefore follow the order of the
// question marks in the statement: first the SET values, then the hashes of the IN list.
void bindAll(QSqlQuery &query, const QList<QVariant> &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

} // namespace

// Holds the operation lock of one public call; signals queued meanwhile are
// emitted once the outermost call of the thread has released it.
class OrvUserDatabase::OperationLock
{
public:
    explicit OperationLock(OrvUserDatabase *db)
        : m_db(db)
    {
        // Public methods call each other while holding this lock (open() calls userVersion(), for
        // one), so the mutex has to be one that a thread can lock repeatedly. The depth is changed
        // only under the mutex and tells the outermost call from the nested ones.
        m_db->m_operationMutex.lock();
        ++m_db->m_operationDepth;
    }

    ~OperationLock()
    {
        // The queue is moved out under the mutex and run after the unlock, so a slot may call back
        // into this object, or wait for a thread that does, without a deadlock. In addGroup(),
        // commit() raises the depth to 2, clears m_writer and drops back to 1; then addGroup()'s
        // own lock reaches 0 and emits groupAdded.
        QVector<std::function<void()>> emissions;
        // The signals of a write under way wait for its commit.
        if (--m_db->m_operationDepth == 0 && !m_db->m_writer)
            emissions.swap(m_db->m_pendingSignals);
        m_db->m_operationMutex.unlock();
        for (const auto &emission : qAsConst(emissions))
            emission();
    }

private:
    OrvUserDatabase *m_db;
};

// Ends in one of three states. Inactive: the file is closed or the transaction could not begin,
// and the caller must not write. Active but not outermost: this thread already has a transaction,
// which its outer Writing ends. Active and outermost: this object holds m_writeMutex and the
// transaction until commit() or the destructor. Callers tell the first from the others with
// isActive().
OrvUserDatabase::Writing::Writing(OrvUserDatabase *database)
    : m_database(database)
{
    QSqlDatabase db = m_database->database();
    if (!db.isOpen())
        return;
    // Each thread has a connection of its own: one in a transaction is this
    // thread's write, which its own Writing ends.
    if (DatabaseConnectionFactory::isInTransaction(db)) {
        // The write mutex is not locked again here, as the outer Writing of this thread already
        // holds it.
        m_active = true;
        return;
    }
    // One writer at a time within the process. A writer needs the operation lock in commit()
    // before it lets go of this mutex, so a thread that waited here while holding the operation
    // lock would block it for good. That is why the write methods construct their Writing before
    // their OperationLock, and new ones must keep that order.
    m_database->m_writeMutex.lock();
    // Only the first write after the file came free again switches it.
    QSqlError busy;
    // Has to come before BEGIN, since SQLite does not change to write-ahead logging inside a
    // transaction.
    if (!DatabaseConnectionFactory::switchPendingToWal(db, &busy)) {
        m_database->m_writeMutex.unlock();
        DatabaseConnectionFactory::noteError(busy);
        qDebug().noquote() << "E_1_Cannot begin a write of the user database:" << busy.text();
        return;
    }
    QSqlQuery begin(db);
    // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would take it at the first write
    // statement, and a method that reads first and then writes could be refused halfway because
    // another connection wrote in between.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        m_database->m_writeMutex.unlock();
        DatabaseConnectionFactory::noteError(begin.lastError());
        qDebug().noquote() << "E_1_Cannot begin a write of the user database:" << begin.lastError().text();
        return;
    }
    OperationLock lock(m_database);
    m_outermost = true;
    m_active = true;
    // The length of the queue at the start is the mark to which a failed commit cuts it back,
    // which drops the signals of this write and keeps earlier ones. Once m_writer is set, no
    // OperationLock emits anything until commit() clears it.
    m_signalsBefore = m_database->m_pendingSignals.size();
    m_database->m_writer = QThread::currentThreadId();
    m_database->m_writtenHashes.clear();
}

// An early return in a write method ends here, and an outermost write is then rolled back. A
// nested one only notes that it is done: it undoes nothing itself, so its caller has to act on the
// failure or have a savepoint level that the failure spoils.
OrvUserDatabase::Writing::~Writing()
{
    if (m_active && !m_done)
        commit(false);
}

// Pass false to give up the write. The answer is true only when the data is stored or, in a nested
// Writing, when the caller says its part went well; the outermost commit still decides about that
// part. A second call answers false and changes nothing.
bool OrvUserDatabase::Writing::commit(bool stored)
{
    if (!m_active || m_done)
        return false;
    m_done = true;
    if (!m_outermost)
        return stored;
    OperationLock lock(m_database);
    QSqlDatabase db = m_database->database();
    // A statement that SQLite answered with a rollback of its own has ended
    // the transaction: nothing of it is stored.
    bool ok = stored && DatabaseConnectionFactory::isInTransaction(db);
    if (ok) {
        QSqlQuery query(db);
        ok = query.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            DatabaseConnectionFactory::noteError(query.lastError());
            qDebug().noquote() << "E_1_Cannot commit a write of the user database:" << query.lastError().text();
        }
    }
    // The hashes are recorded without saying which value was written, so all four caches drop
    // them, even after a write of the ranking alone. The cost is one extra read per value.
    if (ok && !m_database->m_writtenHashes.isEmpty()) {
        // Another thread may have read a value of these fonts since they
        // were written, as its connection showed it until now.
        const QList<FontHash> written = m_database->m_writtenHashes.values();
        forget(m_database->m_rankingCache, m_database->m_rankingLock, written, m_database->m_dataGeneration);
        forget(m_database->m_noteCache, m_database->m_noteLock, written, m_database->m_dataGeneration);
        forget(m_database->m_familyCache, m_database->m_familyLock, written, m_database->m_dataGeneration);
        forget(m_database->m_hiddenCache, m_database->m_hiddenLock, written, m_database->m_dataGeneration);
    } else if (!ok) {
        // A COMMIT refused because the file is busy leaves the transaction open. Without this
        // rollback the connection would stay in it, and the next Writing of this thread would take
        // itself for a nested one and never commit.
        if (DatabaseConnectionFactory::isInTransaction(db)) {
            QSqlQuery rollback(db);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
        // Values read inside the write may be ones it wrote.
        m_database->forgetCachedValues();
        // Signals queued by this write would report values that are not in the file.
        if (m_database->m_pendingSignals.size() > m_signalsBefore)
            m_database->m_pendingSignals.resize(m_signalsBefore);
    }
    m_database->m_writtenHashes.clear();
    // Cleared while the local OperationLock is still held, so that its destructor, or that of the
    // calling method, finds no writer and emits the queue. The write mutex is released before that
    // too, and a slot can start a write of its own.
    m_database->m_writer = nullptr;
    m_database->m_writeMutex.unlock();
    return ok;
}

OrvUserDatabase::OrvUserDatabase(QObject *parent)
    : QObject(parent)
{
    // Qt needs these types registered by name before a signal carrying them can be queued to a
    // receiver in another thread.
    qRegisterMetaType<QList<OrvUserDatabase::FontHash>>("QList<OrvUserDatabase::FontHash>");
    qRegisterMetaType<OrvUserDatabase::FontHash>("OrvUserDatabase::FontHash");

    // Steps that find their work already done are skipped (see
    // migrationStepDone), so a file left half-way by an interrupted
    // migration of an earlier build still reaches the current version.
    m_migrations.insert(4, {QStringLiteral("ALTER TABLE `font`\nADD COLUMN `hidden` BOOL DEFAULT FALSE")});
    // migrationStepDone() recognises these statements by their text. An added column or table must
    // be written exactly as here, capital letters and backquoted names included, or the step is
    // not recognised as done and fails on a file that already has it.
    m_migrations.insert(5, {QStringLiteral("ALTER TABLE `font`\nADD COLUMN `id_user_defined_family` INTEGER DEFAULT 0;"),
                            QStringLiteral("CREATE TABLE `user_defined_family`\n(`id` INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,`family_name` VARCHAR);")});
    // These can run any number of times because of IF EXISTS, so they need no pattern in
    // migrationStepDone().
    m_migrations.insert(6, {QStringLiteral("drop trigger if exists on_insert_font;"),
                            QStringLiteral("drop index if exists index_id_orig_font;")});
}

OrvUserDatabase::~OrvUserDatabase() = default;

// Answers true only when the file opened, has its schema and, if it was older, reached the current
// version. A false answer does not mean that nothing can be read: after a failed migration the
// connection is kept. Writing looks at m_connections before it takes the operation lock, so this
// call belongs before other threads use the object.
bool OrvUserDatabase::open(const QString &path)
{
    OperationLock lock(this);
    m_databasePath = path;
    m_savepoints.clear();
    m_failed = false;
    // Cached values may come from a file opened earlier by this object.
    forgetCachedValues();

    DatabaseConnectionFactory::ConnectionDescription description;
    description.driver = QStringLiteral("QSQLITE");
    description.databaseName = path;
    description.writeAheadLog = true;
    m_connections = std::make_unique<DatabaseConnectionFactory>(description);
    QSqlDatabase db = database();
    bool ok = db.isOpen();
    bool usable = ok;
    if (!ok) {
        DatabaseConnectionFactory::noteError(db.lastError());
        qDebug().noquote() << "E_0_Cannot open the user database:" << db.lastError().text();
    }

    // A new file, or one whose creation failed before (it is left empty at
    // version 0), gets the whole schema; a foreign file with tables is left alone.
    if (ok && schemaMissing()) {
        ok = createSchema();
        usable = ok;
    }

    if (ok) {
        // Only versions 1 to 5 are migrated. A file at version 3 runs steps 4, 5 and 6; one at 0
        // with tables, at 6, or at a higher number is used as it is.
        const int version = userVersion();
        if (version > 0 && version < currentUserVersion)
            ok = migrate(version);
    }

    if (ok) {
        removeOrphanMemberships();
    } else {
        qDebug().noquote() << "E_0_FAILED to open:" << path;
    }

    // A file that could not be opened or created is of no use; one whose
    // migration failed still serves what its current version holds.
    if (!usable)
        m_connections.reset();
    return ok;
}

// Memberships of groups or fonts that are gone (left by older builds, which
// stored members of groups that never existed) are listed by nothing and
// removed by nothing: they go when the file is opened.
void OrvUserDatabase::removeOrphanMemberships()
{
    // Looked for first: a write at every start would wait for any program
    // that reads the file.
    QSqlQuery orphans = prepare(QStringLiteral(
        "SELECT EXISTS (SELECT 1 FROM `belongs_to`\n"
        "WHERE id_group NOT IN (SELECT id FROM `group`) OR id_font NOT IN (SELECT id FROM `font`))"));
    // A failed query also leaves this false, and then the delete below is tried.
    const bool none = execQuery(orphans) && orphans.next() && !orphans.value(0).toBool();
    // Its read ends before the write begins.
    orphans.finish();
    if (none)
        return;
    Writing writing(this);
    if (!writing.isActive())
        return;
    QSqlQuery query = prepare(QStringLiteral(
        "DELETE FROM `belongs_to`\n"
        "WHERE id_group NOT IN (SELECT id FROM `group`) OR id_font NOT IN (SELECT id FROM `font`)"));
    if (writing.commit(execQuery(query)) && query.numRowsAffected() > 0)
        qDebug().noquote() << "M_1_Removed" << query.numRowsAffected()
                           << "group memberships of groups or fonts that no longer exist";
}

// Gives the connection of the calling thread, so a QSqlDatabase or QSqlQuery obtained here must
// not be handed to another thread. Before open(), or after it failed, the result is an invalid
// database whose isOpen() is false, which the other methods test for.
QSqlDatabase OrvUserDatabase::database()
{
    return m_connections ? m_connections->database() : QSqlDatabase();
}

// -1 means the version could not be read, which callers must tell apart from 0, the version of a
// file without a schema.
int OrvUserDatabase::userVersion()
{
    OperationLock lock(this);
    if (!database().isOpen())
        return -1;
    QSqlQuery query = prepare(QStringLiteral("PRAGMA user_version"));
    if (!execQuery(query) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// A failed read answers false, so a file that cannot be read is not taken for a new one. Both
// tests are needed: an empty file that already has a version number is not given the schema.
bool OrvUserDatabase::schemaMissing()
{
    QSqlQuery query = prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!execQuery(query) || !query.next())
        return false;
    return query.value(0).toInt() == 0 && userVersion() == 0;
}

bool OrvUserDatabase::createSchema()
{
    Writing writing(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    // The results need no check here. The first failure sets m_failed, execQuery() then refuses
    // the remaining statements, and endTransaction() undoes those that ran.
    for (const QString &statement : creationScript())
        exec(statement);
    return writing.commit(endTransaction());
}

bool OrvUserDatabase::migrate(int fromVersion)
{
    // One level per version: a failed step undoes its version and leaves the
    // file at the last version reached, so the next open tries it again.
    for (int version = fromVersion + 1; version <= currentUserVersion; ++version) {
        // The check of a step and its statement under one write lock.
        Writing writing(this);
        if (!writing.isActive() || !beginTransaction())
            return false;
        // A version without an entry yields an empty list and only its number is written. From
        // version 1 the file thus passes through 2 and 3 with no change of schema, then gets the
        // hidden column at 4, the family column and table at 5, and the two drops at 6.
        for (const QString &statement : m_migrations.value(version)) {
            if (!migrationStepDone(statement))
                exec(statement);
        }
        // In the same level as the steps, so the file never carries a number whose steps were
        // undone.
        exec(QString::fromLatin1(userVersionStatement).arg(version));
        if (!writing.commit(endTransaction())) {
            qDebug().noquote() << "E_0_Migration of" << m_databasePath << "to version" << version
                               << "failed; it stays at version" << version - 1;
            return false;
        }
    }
    return true;
}

// For the statement of version 4 the first pattern captures font and hidden, and the answer is
// whether the table font has a column hidden. A statement that matches neither pattern counts as
// not done and is run, so it must be able to run twice.
bool OrvUserDatabase::migrationStepDone(const QString &statement)
{
    static const QRegularExpression addColumn(
        QStringLiteral("^ALTER TABLE `(\\w+)`\\s+ADD COLUMN `(\\w+)`"));
    static const QRegularExpression createTable(QStringLiteral("^CREATE TABLE `(\\w+)`"));

    QSqlDatabase db = database();
    QRegularExpressionMatch match = addColumn.match(statement);
    if (match.hasMatch())
        return db.record(match.captured(1)).contains(match.captured(2));
    match = createTable.match(statement);
    if (match.hasMatch())
        return db.tables().contains(match.captured(1));
    return false;
}

// ---- statement execution

QSqlQuery OrvUserDatabase::prepare(const QString &statement)
{
    // On a closed database the query comes back unprepared, and execQuery() refuses it. A caller
    // can therefore prepare and bind without a check and look at the result of execQuery() alone.
    QSqlDatabase db = database();
    QSqlQuery query(db);
    if (db.isOpen())
        query.prepare(statement);
    return query;
}

bool OrvUserDatabase::execQuery(QSqlQuery &query)
{
    // Once a level is spoiled, nothing more runs in it. Methods can go on to their
    // endTransaction() after a failure without checking each step, and no later statement can work
    // on half-written data.
    if (!database().isOpen() || m_failed)
        return false;
    if (query.exec())
        return true;

    // Inside a level the failure spoils the level, which rolls back as it
    // ends; outside any level it concerns this statement alone.
    if (!m_savepoints.isEmpty())
        m_failed = true;

    DatabaseConnectionFactory::noteError(query.lastError());
    qDebug().noquote() << "E_1_Last error:" << query.lastError().text() << "\n"
                       << "last query:" << query.lastQuery() << "\n"
                       << "parameter count:" << query.boundValues().size() << "\n"
                       << "bound valuse:";
    logBoundValues(query);
    return false;
}

// Gives the id of the new row, or 0 on failure. The tables it is used for number their rows from
// 1, so 0 cannot be mistaken for a row.
int OrvUserDatabase::execInsertQuery(QSqlQuery &query)
{
    if (execQuery(query))
        return query.lastInsertId().toInt();

    qDebug().noquote() << "E_1_OrvUserDatabase::execInsertQuery"
                       << "SQL failed\n Last error:" << query.lastError().text() << "\n"
                       << "last query:" << query.lastQuery()
                       << "parameter count:" << query.boundValues().size() << "\n"
                       << "bound values:";
    logBoundValues(query);
    return 0;
}

bool OrvUserDatabase::exec(const QString &statement)
{
    QSqlQuery query = prepare(statement);
    return execQuery(query);
}

// Skips the m_failed test on purpose: the rollback of a spoiled level has to run exactly when
// execQuery() would refuse it.
void OrvUserDatabase::execUnchecked(const QString &statement)
{
    QSqlQuery query(database());
    if (!query.exec(statement))
        qDebug().noquote() << "E_1_Last error:" << query.lastError().text() << "\n"
                           << "last query:" << statement;
}

// Levels are savepoints named by depth: trans_0, then trans_1 inside it. The list of names is
// shared by all threads, so the operation lock must be held from here to endTransaction(). After a
// false answer no level was opened and endTransaction() must not be called, or it would close the
// level of an outer method.
bool OrvUserDatabase::beginTransaction()
{
    const QString name = QStringLiteral("trans_%1").arg(m_savepoints.size());
    if (!exec(QStringLiteral("SAVEPOINT %1").arg(name)))
        return false;
    m_savepoints.append(name);
    return true;
}

// Must be called once for each beginTransaction() that answered true, also after an error. If
// trans_1 fails inside trans_0, it is undone here, m_failed stays set because trans_0 is still
// open, and the end of trans_0 undoes that level as well. Only then is the flag cleared, so a
// failure deep inside cannot leave a part of the outer work stored.
bool OrvUserDatabase::endTransaction()
{
    if (m_savepoints.isEmpty())
        return false;
    const QString name = m_savepoints.takeLast();
    bool result = false;
    if (!m_failed)
        result = exec(QStringLiteral("RELEASE SAVEPOINT ") + name);
    // A failed level, or a release (for the outermost level: the commit)
    // that did not go through, is undone rather than reported as done.
    if (!result) {
        // ROLLBACK TO undoes the changes but leaves the savepoint itself in place; the RELEASE
        // after it takes it off SQLite's stack. Without that, the stack and m_savepoints would no
        // longer agree.
        execUnchecked(QStringLiteral("ROLLBACK TRANSACTION TO SAVEPOINT ") + name);
        execUnchecked(QStringLiteral("RELEASE SAVEPOINT ") + name);
        // Values read inside the level may be ones it wrote: a retry must
        // read the file again, or it finds them "already set".
        forgetCachedValues();
        if (!m_savepoints.isEmpty())
            m_failed = true;
    }
    if (m_savepoints.isEmpty())
        m_failed = false;
    return result;
}

// For use inside a write, before its statement. The hashes are kept as well, so that commit() can
// drop what other threads cached from the state before the commit.
template<typename T>
void OrvUserDatabase::forgetValues(QHash<FontHash, T> &cache, QReadWriteLock &lock,
                                   const QList<FontHash> &fontHashList)
{
    forget(cache, lock, fontHashList, m_dataGeneration);
    if (m_writer)
        m_writtenHashes.unite(QSet<FontHash>(fontHashList.cbegin(), fontHashList.cend()));
}

void OrvUserDatabase::forgetCachedValues()
{
    clearCache(m_rankingCache, m_rankingLock);
    clearCache(m_noteCache, m_noteLock);
    clearCache(m_familyCache, m_familyLock);
    clearCache(m_hiddenCache, m_hiddenLock);
    m_dataGeneration.fetchAndAddOrdered(1);
}

// With 3 values, "IN (%1)" becomes "IN (?,?,?)". A statement without the mark is returned as it
// is, which lets callers pass one that binds no list.
QString OrvUserDatabase::withPlaceholders(const QString &statement, int n)
{
    return statement.contains(QLatin1String("%1")) ? statement.arg(placeholders(n)) : statement;
}

QString OrvUserDatabase::placeholders(int n)
{
    if (n <= 0)
        return QString();
    QStringList marks;
    for (int i = 0; i < n; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

// Call with the operation lock held, because the queue is shared. The emission can run long after
// the method that queued it, for instance at the end of a writeBatch(), so what it uses must be
// captured by value.
void OrvUserDatabase::notify(std::function<void()> emission)
{
    m_pendingSignals.append(std::move(emission));
}

// The query answers with no value when the read failed. The fallback is then returned but not
// cached, so the next call tries the file again. A font without a row is an ordinary answer and is
// cached like any other.
template<typename T, typename Query>
T OrvUserDatabase::cachedValue(QHash<FontHash, T> &cache, QReadWriteLock &lock,
                               const FontHash &fontHash, T fallback, Query query)
{
    {
        // A value already cached is found without the operation lock, so such a read does not wait
        // for a write that is under way.
        QReadLocker locker(&lock);
        auto it = cache.constFind(fontHash);
        if (it != cache.constEnd())
            return *it;
    }
    // Fill under the operation lock: a write empties the cache under the same
    // lock, so no value read before a write can be stored after it.
    OperationLock operation(this);
    {
        // Looked up once more because another thread may have filled in the value while this one
        // waited for the operation lock.
        QReadLocker locker(&lock);
        auto it = cache.constFind(fontHash);
        if (it != cache.constEnd())
            return *it;
    }
    const std::optional<T> value = query();
    if (!value)
        return fallback;
    QWriteLocker locker(&lock);
    cache.insert(fontHash, *value);
    return *value;
}

// ---- font rows

int OrvUserDatabase::addFont(const FontHash &fontHash, int ranking, int noteId, bool hidden)
{
    // Answers with the id of the row, new or found; -1 when the write could not begin, the lookup
    // failed or its commit was refused; 0 when the insert was not stored.
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return -1;
    // When the font already has a row, its id is returned and the row stays as it is: the given
    // ranking, note and hidden flag are used only for a new one.
    QSqlQuery select = prepare(QStringLiteral("select id from font where filehash=:filehash"));
    select.bindValue(QStringLiteral(":filehash"), fontHash);
    if (!execQuery(select))
        return -1;
    if (select.next()) {
        const int id = select.value(0).toInt();
        select.finish();
        return writing.commit() ? id : -1;
    }

    QSqlQuery insert = prepare(QStringLiteral(
        "INSERT INTO `font` (filehash, ranking, id_note, hidden)\n"
        "VALUES (:filehash, :ranking, :id_note, :hidden)"));
    insert.bindValue(QStringLiteral(":filehash"), fontHash.trimmed());
    insert.bindValue(QStringLiteral(":ranking"), ranking);
    insert.bindValue(QStringLiteral(":id_note"), noteId);
    insert.bindValue(QStringLiteral(":hidden"), hidden);
    const int id = execInsertQuery(insert);
    return writing.commit(id > 0) ? id : 0;
}

// A negative number means "leave this value alone", which is how setRanking() and setFontHidden()
// each write one column through here. Zero is a real value: hidden = 0 stores that the font is
// shown.
bool OrvUserDatabase::updateFont(const FontHash &fontHash, int ranking, int noteId, int hidden)
{
    if (fontHash.isEmpty() && ranking < 0 && noteId < 0 && hidden < 0)
        return false;

    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    // A font without a row gets one first, as a new font would.
    if (!fontHash.isEmpty())
        ensureFontRows({fontHash});
    QStringList parts;
    QList<QVariant> values;
    if (!fontHash.isEmpty()) {
        parts.append(QStringLiteral("filehash=?"));
        values.append(fontHash.trimmed());
    }
    // setRanking(h, 3) arrives as (h, 3, -1, -1) and becomes "SET filehash=?,ranking=? WHERE
    // filehash=?", bound to h, 3 and h. The hash assignment also means the SET list cannot be
    // empty when a hash is given.
    parts += fontColumnUpdates({fontHash}, ranking, noteId, hidden, &values);
    QSqlQuery query = prepare(QStringLiteral("UPDATE font\nSET ") + parts.join(QLatin1Char(','))
                              + QStringLiteral("\nWHERE filehash=?"));
    bindAll(query, values);
    query.addBindValue(fontHash);
    if (execQuery(query))
        expectRowsTouched(query, 1);
    return writing.commit(endTransaction());
}

bool OrvUserDatabase::updateFonts(const QList<FontHash> &fontHashList, int ranking, int noteId,
                                  int hidden)
{
    // Without this test a call with three negative values would build an UPDATE with an empty SET
    // list.
    if (fontHashList.isEmpty() || (ranking < 0 && noteId < 0 && hidden < 0))
        return false;

    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    const QList<FontHash> hashes = distinctHashes(fontHashList);
    ensureFontRows(hashes);
    QList<QVariant> values;
    // Built once with its %1 left in place; each piece below fills in as many marks as it has
    // hashes.
    const QString statement = QStringLiteral("UPDATE font\nSET ")
        + fontColumnUpdates(hashes, ranking, noteId, hidden, &values).join(QLatin1Char(','))
        + QStringLiteral("\nWHERE filehash IN (%1)");
    // All pieces share one level. If the second is refused or reaches too few rows, the level is
    // spoiled and the first is undone too, so either every font has the new value or none has.
    for (const QList<FontHash> &chunk : chunksOf(hashes)) {
        QSqlQuery query = prepare(withPlaceholders(statement, chunk.size()));
        bindAll(query, values);
        bindAll(query, toVariants(chunk));
        if (!execQuery(query) || !expectRowsTouched(query, chunk.size()))
            break;
    }
    return writing.commit(endTransaction());
}

bool OrvUserDatabase::moveFont(const FontHash &from, const FontHash &to)
{
    if (from.isEmpty() || to.isEmpty() || from == to)
        return true;
    OperationLock lock(this);
    QSqlQuery query = prepare(QStringLiteral("UPDATE OR IGNORE font SET filehash=? WHERE filehash=?"));
    query.addBindValue(to.trimmed());
    query.addBindValue(from);
    const bool moved = execQuery(query);
    const QList<FontHash> both = {from, to};
    forget(m_rankingCache, m_rankingLock, both, m_dataGeneration);
    forget(m_noteCache, m_noteLock, both, m_dataGeneration);
    forget(m_familyCache, m_familyLock, both, m_dataGeneration);
    forget(m_hiddenCache, m_hiddenLock, both, m_dataGeneration);
    return moved;
}

void OrvUserDatabase::announceFontGroups(const QList<FontHash> &fontHashList)
{
    // An empty list sets no condition in groups(), so without this return every group would be
    // announced.
    if (fontHashList.isEmpty())
        return;
    OperationLock lock(this);
    // Only groups that hold at least one of the fonts are found, and each gets a signal with the
    // whole list, not with its own members alone.
    const QList<GroupInfo> found = groups({}, {}, fontHashList, {});
    for (const GroupInfo &group : found) {
        const int groupId = group.id;
        notify([this, fontHashList, groupId] { emit fontGroupsChanged(fontHashList, groupId); });
    }
}

// Gives every font of the list that has no row the row a new font gets.
// Called inside a level, which a failure spoils.
void OrvUserDatabase::ensureFontRows(const QList<FontHash> &fontHashList)
{
    // The new row has ranking 0, no note and is not hidden, and its family takes the column's
    // default. Fonts that have a row are passed over. The query is prepared once: after each exec,
    // addBindValue() starts again at the first mark.
    QSqlQuery insert = prepare(QStringLiteral(
        "INSERT OR IGNORE INTO `font` (filehash, ranking, id_note, hidden)\n"
        "VALUES (?, 0, 0, 0)"));
    for (const FontHash &fontHash : fontHashList) {
        // An empty hash gets no row. A list that contains one can then touch one row too few,
        // which expectRowsTouched() treats as a failure of the whole write.
        if (fontHash.isEmpty())
            continue;
        insert.addBindValue(fontHash);
        if (!execQuery(insert))
            return;
    }
}

// A write that touched fewer rows than it names has not stored the value for
// some font; inside a level that spoils the level.
bool OrvUserDatabase::expectRowsTouched(const QSqlQuery &query, int expected)
{
    // SQLite counts the rows an UPDATE matched, even where the value was already the same, so
    // writing an unchanged value is not reported as a failure.
    const int touched = query.numRowsAffected();
    if (touched >= expected)
        return true;
    qDebug().noquote() << "E_1_The write reached" << touched << "of" << expected << "fonts:" << query.lastQuery();
    if (!m_savepoints.isEmpty())
        m_failed = true;
    return false;
}

// The assignments for the values that are given (not negative), in column
// order; the caches of those values are emptied before the write.
QStringList OrvUserDatabase::fontColumnUpdates(const QList<FontHash> &fontHashList, int ranking,
                                               int noteId, int hidden, QList<QVariant> *values)
{
    // For ranking 4, note -1 and hidden 0 the result is "ranking=?" and "hidden=?", with 4 and
    // false appended to values. Marks and values grow together, so the caller can bind the list as
    // it stands, ahead of its WHERE values.
    QStringList parts;
    if (ranking >= 0) {
        parts.append(QStringLiteral("ranking=?"));
        values->append(ranking);
        forgetValues(m_rankingCache, m_rankingLock, fontHashList);
    }
    if (noteId >= 0) {
        parts.append(QStringLiteral("id_note=?"));
        values->append(noteId);
        forgetValues(m_noteCache, m_noteLock, fontHashList);
    }
    if (hidden >= 0) {
        parts.append(QStringLiteral("hidden=?"));
        values->append(hidden != 0);
        forgetValues(m_hiddenCache, m_hiddenLock, fontHashList);
    }
    return parts;
}

bool OrvUserDatabase::setRanking(const FontHash &fontHash, int ranking)
{
    return updateFont(fontHash, ranking, -1, -1);
}

bool OrvUserDatabase::setFontHidden(const FontHash &fontHash, bool hidden)
{
    // updateFont() opens a Writing and a level of its own, both nested in this one. The outer
    // Writing puts the change and its signal under one commit: a refused commit drops the signal
    // with the data.
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !updateFont(fontHash, -1, -1, hidden ? 1 : 0))
        return false;
    notify([this, fontHash, hidden] { emit fontHiddenChanged(fontHash, hidden); });
    return writing.commit();
}

bool OrvUserDatabase::setFontsHidden(const QList<FontHash> &fontHashList, bool hidden)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !updateFonts(fontHashList, -1, -1, hidden ? 1 : 0))
        return false;
    notify([this, fontHashList, hidden] {
        for (const FontHash &fontHash : fontHashList)
            emit fontHiddenChanged(fontHash, hidden);
    });
    return writing.commit();
}

int OrvUserDatabase::ranking(const FontHash &fontHash)
{
    return cachedValue<int>(m_rankingCache, m_rankingLock, fontHash, -1,
                            [this, &fontHash]() -> std::optional<int> {
        if (!database().isOpen())
            return std::nullopt;
        QSqlQuery query = prepare(QStringLiteral("SELECT ranking\nFROM font\nWHERE filehash = :filehash"));
        query.bindValue(QStringLiteral(":filehash"), fontHash);
        if (!execQuery(query))
            return std::nullopt;
        // A font without a row answers -1, while a row whose ranking is NULL reads as an empty
        // text and so as 0. loadUserData() keeps to the same two answers.
        return query.next() ? query.value(0).toString().toInt() : -1;
    });
}

bool OrvUserDatabase::isFontHidden(const FontHash &fontHash)
{
    return cachedValue<bool>(m_hiddenCache, m_hiddenLock, fontHash, false,
                             [this, &fontHash]() -> std::optional<bool> {
        if (!database().isOpen())
            return std::nullopt;
        QSqlQuery query = prepare(QStringLiteral("SELECT hidden\nFROM font\nWHERE filehash = :filehash"));
        query.bindValue(QStringLiteral(":filehash"), fontHash);
        if (!execQuery(query)) {
            qDebug().noquote() << "E_1_qtService/database/orvuserdatabase" << __LINE__
                               << "failed to execute query";
            return std::nullopt;
        }
        // A font without a row counts as shown, and that answer is cached.
        return query.next() && query.value(0).toBool();
    });
}

// An empty set can also mean that the file is closed or could not be read.
QSet<OrvUserDatabase::FontHash> OrvUserDatabase::storedFontHashes()
{
    QSet<FontHash> hashes;
    OperationLock lock(this);
    if (!database().isOpen())
        return hashes;
    QSqlQuery query = prepare(QStringLiteral("SELECT filehash FROM font"));
    if (!execQuery(query))
        return hashes;
    while (query.next())
        hashes.insert(query.value(0).toString());
    return hashes;
}

// Fills the caches for many fonts with one query, so that the single reads that follow find their
// values there. It returns nothing and may leave without filling; the single reads then go to the
// file.
void OrvUserDatabase::loadUserData(const QList<FontHash> &fontHashList)
{
    // Below this many uncached fonts the single reads are as quick.
    const int fewFonts = 32;
    // The four cache locks are taken in the order ranking, note, family, hidden, the same as when
    // filling below. Two threads taking them in different orders could wait for each other.
    auto uncached = [this, &fontHashList] {
        QList<FontHash> missing;
        QReadLocker ranking(&m_rankingLock);
        QReadLocker note(&m_noteLock);
        QReadLocker family(&m_familyLock);
        QReadLocker hidden(&m_hiddenLock);
        // One missing value is enough for the font to be listed, and all four are then written
        // again.
        for (const FontHash &fontHash : fontHashList) {
            if (!m_rankingCache.contains(fontHash) || !m_noteCache.contains(fontHash)
                || !m_familyCache.contains(fontHash) || !m_hiddenCache.contains(fontHash))
                missing.append(fontHash);
        }
        return missing;
    };
    if (uncached().size() <= fewFonts)
        return;

    // Under the operation lock, as the single reads fill the caches: no
    // write can come between the read and the caching.
    OperationLock lock(this);
    if (!database().isOpen())
        return;
    // Asked again under the operation lock, as another thread may have loaded the same fonts
    // meanwhile. With 500 fonts named and 40 uncached the table is read; with 32 or fewer it is
    // left to the single reads.
    const QList<FontHash> missing = uncached();
    if (missing.size() <= fewFonts)
        return;
    // Reads the whole table and picks the wanted fonts afterwards, so nothing has to be bound and
    // a long list needs no pieces. The outer joins keep fonts without a note or family, whose NULL
    // becomes an empty text, as in note() and userDefinedFamily().
    QSqlQuery query = prepare(QStringLiteral(
        "SELECT font.filehash, font.ranking, font.hidden, note.text, user_defined_family.family_name\n"
        "FROM (font LEFT OUTER JOIN note ON font.id_note = note.id)\n"
        "LEFT OUTER JOIN user_defined_family ON font.id_user_defined_family = user_defined_family.id"));
    if (!execQuery(query))
        return;
    struct Row
    {
        int ranking;
        bool hidden;
        QString note;
        QString family;
    };
    QHash<FontHash, Row> rows;
    while (query.next()) {
        rows.insert(query.value(0).toString(),
                    Row{query.value(1).toString().toInt(), query.value(2).toBool(), query.value(3).toString(),
                        query.value(4).toString()});
    }
    if (query.lastError().type() != QSqlError::NoError)
        return; // a part of the table is no answer; the single reads remain
    // A font without a row reads as the single reads answer it.
    const Row none{-1, false, QString(), QString()};
    QWriteLocker ranking(&m_rankingLock);
    QWriteLocker note(&m_noteLock);
    QWriteLocker family(&m_familyLock);
    QWriteLocker hidden(&m_hiddenLock);
    for (const FontHash &fontHash : missing) {
        const Row row = rows.value(fontHash, none);
        m_rankingCache.insert(fontHash, row.ranking);
        m_hiddenCache.insert(fontHash, row.hidden);
        m_noteCache.insert(fontHash, row.note);
        m_familyCache.insert(fontHash, row.family);
    }
}

// Runs several writes as one: the methods that writes() calls find this thread's transaction open
// and join it, so they are stored and announced together or not at all. The operation lock is held
// all the while, which makes uncached reads of other threads wait; keep the work in writes()
// short.
bool OrvUserDatabase::writeBatch(const std::function<bool()> &writes)
{
    Writing writing(this);
    OperationLock lock(this);
    const int signalsBefore = m_pendingSignals.size();
    if (!writing.isActive() || !beginTransaction())
        return false;
    // When writes() answers false, everything is undone, even if each statement went through.
    if (!writes() && !m_savepoints.isEmpty())
        m_failed = true;
    if (writing.commit(endTransaction()))
        return true;
    // Nothing was stored: nothing to announce.
    if (m_pendingSignals.size() > signalsBefore)
        m_pendingSignals.resize(signalsBefore);
    return false;
}

// ---- notes

int OrvUserDatabase::noteId(const QString &text)
{
    return selectId(QStringLiteral("SELECT id\nFROM note\nWHERE text = :text"), QStringLiteral(":text"), text);
}

// 0 stands for "no such row" and for a failed read alike. No row has this id, so callers take
// anything above 0 as found.
int OrvUserDatabase::selectId(const QString &statement, const QString &placeholder, const QString &text)
{
    OperationLock lock(this);
    QSqlQuery query = prepare(statement);
    query.bindValue(placeholder, text);
    if (!execQuery(query) || !query.next())
        return 0;
    return query.value(0).toInt();
}

int OrvUserDatabase::setFontsNote(const QList<FontHash> &fontHashList, const QString &text)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return 0;
    forgetValues(m_noteCache, m_noteLock, fontHashList);
    // Fonts with the same text share one note row, so this returns that row's id whether it was
    // found or made.
    const int result = assignSharedRow(fontHashList, text, &OrvUserDatabase::noteId,
                                       QStringLiteral("INSERT INTO `note` (text)\nVALUES (?)"),
                                       QStringLiteral("UPDATE `font`\nSET id_note=?\nWHERE filehash IN (%1)"));
    // Queued before the result is known; when this is the outermost write, a failed commit removes
    // it again.
    notify([this, fontHashList] { emit noteChanged(fontHashList); });
    return writing.commit(result > 0) ? result : 0;
}

bool OrvUserDatabase::removeFontsNote(const QList<FontHash> &fontHashList)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return false;
    forgetValues(m_noteCache, m_noteLock, fontHashList);
    if (!beginTransaction())
        return false;
    // A font without a row has no note: nothing to do for it.
    for (const QList<FontHash> &chunk : chunksOf(distinctHashes(fontHashList))) {
        // 0 stands for "no note", as no note row has that id. The touched rows are not counted
        // here, in contrast to setting a note.
        QSqlQuery update = prepare(QStringLiteral("UPDATE font\nSET id_note = 0\nWHERE filehash IN (%1)")
                                       .arg(placeholders(chunk.size())));
        bindAll(update, toVariants(chunk));
        if (!execQuery(update))
            break;
    }
    // Comes after the update, since only then do the notes these fonts gave up stand without a
    // font. If A and B share note 7, removing it from A leaves the row, because B still uses it;
    // removing it from B as well deletes it.
    purgeUnusedNotes();
    if (!endTransaction())
        return false;
    notify([this, fontHashList] { emit noteChanged(fontHashList); });
    return writing.commit();
}

bool OrvUserDatabase::removeFontNote(const FontHash &fontHash)
{
    return removeFontsNote({fontHash});
}

// The outer join keeps notes that no font points to. COUNT(font.id) skips the NULL in their rows
// and gives 0, and those are deleted.
bool OrvUserDatabase::purgeUnusedNotes()
{
    Writing writing(this);
    OperationLock lock(this);
    return writing.isActive()
        && writing.commit(exec(QStringLiteral("DELETE FROM note\nWHERE id IN (SELECT note.id\nFROM note LEFT OUTER JOIN font\n"
                               "ON font.id_note = note.id\nGROUP BY note.id\nHAVING COUNT(font.id) = 0)")));
}

bool OrvUserDatabase::updateFontNote(const FontHash &fontHash, const QString &text)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    // The result is not looked at because a failure inside spoils the level opened here, and
    // endTransaction() then answers false. The purge has to follow, so that the note the font had
    // before is already given up.
    setFontsNote({fontHash}, text);
    purgeUnusedNotes();
    if (!endTransaction())
        return false;
    notify([this, fontHash] { emit noteChanged({fontHash}); });
    return writing.commit();
}

QString OrvUserDatabase::note(const FontHash &fontHash)
{
    return cachedValue<QString>(m_noteCache, m_noteLock, fontHash, QString(),
                                [this, &fontHash]() -> std::optional<QString> {
        QStringList texts;
        if (!selectTexts(QStringLiteral("SELECT text FROM\nfont LEFT OUTER JOIN note\n"
                                        "ON font.id_note = note.id\nWHERE font.filehash IN (%1)"),
                         {fontHash}, &texts))
            return std::nullopt;
        // A font without a row gives no text and one without a note gives a NULL; both read as an
        // empty string.
        return texts.value(0);
    });
}

// Gives one text for each font that has a row, empty where it has no note, in no set order. Fonts
// without a row are left out, so the answer cannot be matched with the list by position.
QStringList OrvUserDatabase::notes(const QList<FontHash> &fontHashList)
{
    QStringList texts;
    selectTexts(QStringLiteral("SELECT text FROM\nfont LEFT OUTER JOIN note\n"
                               "ON font.id_note = note.id\nWHERE font.filehash IN (%1)"),
                fontHashList, &texts);
    return texts;
}

bool OrvUserDatabase::selectTexts(const QString &statement, const QList<FontHash> &fontHashList,
                                  QStringList *texts)
{
    OperationLock lock(this);
    // A statement with %1 and an empty list runs no query and succeeds with no texts. One without
    // %1 runs exactly once, with nothing bound.
    const bool listed = statement.contains(QLatin1String("%1"));
    // Long lists run in pieces; a distinct, ordered answer is made whole again.
    const QList<QList<FontHash>> chunks = listed ? chunksOf(fontHashList) : QList<QList<FontHash>>{{}};
    QStringList found;
    for (const QList<FontHash> &chunk : chunks) {
        QSqlQuery query = prepare(withPlaceholders(statement, chunk.size()));
        bindAll(query, toVariants(chunk));
        if (!execQuery(query))
            return false;
        while (query.next())
            found.append(query.value(0).toString());
        if (query.lastError().type() != QSqlError::NoError)
            return false;
    }
    // Each piece is distinct and sorted only in itself: {A, C} and {A, B} together become A, B, C.
    // The word is looked for in lower case, so a statement that needs this must spell it so.
    if (chunks.size() > 1 && statement.contains(QLatin1String("distinct"))) {
        found.removeDuplicates();
        found.sort();
    }
    // Done only after the last piece, so a failure leaves the caller's list untouched.
    texts->append(found);
    return true;
}

// ---- user-defined families

int OrvUserDatabase::userDefinedFamilyId(const QString &name)
{
    return selectId(QStringLiteral("SELECT id\nFROM user_defined_family\nWHERE family_name = :family_name"),
                    QStringLiteral(":family_name"), name);
}

int OrvUserDatabase::setFontsUserDefinedFamily(const QList<FontHash> &fontHashList, const QString &name)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return 0;
    forgetValues(m_familyCache, m_familyLock, fontHashList);
    // Works like a note: fonts given the same name share one family row. No signal is queued, so
    // the caller learns the outcome from the returned id alone.
    const int id = assignSharedRow(fontHashList, name, &OrvUserDatabase::userDefinedFamilyId,
                                   QStringLiteral("INSERT INTO `user_defined_family` (family_name)\nVALUES (?)"),
                                   QStringLiteral("UPDATE `font`\nSET id_user_defined_family=?\nWHERE filehash IN (%1)"));
    return writing.commit(id > 0) ? id : 0;
}

// Points the fonts at the row holding the text, made when there is none yet;
// the row's id when the level went through, else 0.
int OrvUserDatabase::assignSharedRow(const QList<FontHash> &fontHashList, const QString &text,
                                     int (OrvUserDatabase::*lookup)(const QString &),
                                     const QString &insertStatement,
                                     const QString &updateStatement)
{
    // The lookup, the possible insert and the update are one level, so a new text row does not
    // stay behind when the fonts could not be pointed at it.
    if (!beginTransaction())
        return 0;
    int id = (this->*lookup)(text);
    // A failed insert gives 0 and spoils the level; the steps below then do not reach the file,
    // and 0 is returned at the end.
    if (id <= 0) {
        QSqlQuery insert = prepare(insertStatement);
        insert.addBindValue(text);
        id = execInsertQuery(insert);
    }
    // Fonts without a row get one first, so that the value is stored for
    // every font named.
    const QList<FontHash> hashes = distinctHashes(fontHashList);
    ensureFontRows(hashes);
    for (const QList<FontHash> &chunk : chunksOf(hashes)) {
        QSqlQuery update = prepare(withPlaceholders(updateStatement, chunk.size()));
        // The id is bound first, so the update statement must have its SET mark before the IN
        // list.
        update.addBindValue(id);
        bindAll(update, toVariants(chunk));
        if (!execQuery(update) || !expectRowsTouched(update, chunk.size()))
            break;
    }
    return endTransaction() ? id : 0;
}

int OrvUserDatabase::setFontUserDefinedFamily(const FontHash &fontHash, const QString &name)
{
    return setFontsUserDefinedFamily({fontHash}, name);
}

bool OrvUserDatabase::updateFontUserDefinedFamily(const FontHash &fontHash, const QString &name)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    setFontsUserDefinedFamily({fontHash}, name);
    purgeUnusedNotes();
    return writing.commit(endTransaction());
}

QStringList OrvUserDatabase::userDefinedFamilies(const QList<FontHash> &fontHashList)
{
    // With an empty list the condition is left out and the families of all fonts are returned,
    // sorted. Fonts without a family add one empty string to the answer.
    QStringList texts;
    selectTexts(QStringLiteral("SELECT distinct family_name FROM\nfont LEFT OUTER JOIN user_defined_family\n"
                               "ON font.id_user_defined_family = user_defined_family.id\n")
                    + (fontHashList.isEmpty() ? QString() : QStringLiteral("WHERE font.filehash IN (%1)"))
                    + QStringLiteral(" order by 1 asc"),
                fontHashList, &texts);
    return texts;
}

QString OrvUserDatabase::userDefinedFamily(const FontHash &fontHash)
{
    return cachedValue<QString>(m_familyCache, m_familyLock, fontHash, QString(),
                                [this, &fontHash]() -> std::optional<QString> {
        QStringList texts;
        if (!selectTexts(QStringLiteral("SELECT distinct family_name FROM\nfont LEFT OUTER JOIN user_defined_family\n"
                                        "ON font.id_user_defined_family = user_defined_family.id\n"
                                        "WHERE font.filehash IN (%1) order by 1 asc"),
                         {fontHash}, &texts))
            return std::nullopt;
        return texts.value(0);
    });
}

// ---- groups

int OrvUserDatabase::addGroup(const QString &name, int parentId)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return 0;
    QSqlQuery insert = prepare(QStringLiteral("INSERT INTO `group` (name, id_parent)\nVALUES (:name, :id_parent)"));
    insert.bindValue(QStringLiteral(":name"), name.trimmed());
    insert.bindValue(QStringLiteral(":id_parent"), parentId);
    const int id = execInsertQuery(insert);
    if (id != 0)
        notify([this, id] { emit groupAdded(id); });
    return writing.commit(id != 0) ? id : 0;
}

bool OrvUserDatabase::updateGroup(int groupId, const QString &name, int parentId)
{
    // An empty name and a negative parent each mean "leave as it is"; with both there is nothing
    // to set. A parent of 0 is written.
    if (parentId < 0 && name.isEmpty())
        return false;

    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return false;
    QStringList parts;
    if (!name.isEmpty())
        parts.append(QStringLiteral("name=:name"));
    if (parentId >= 0)
        parts.append(QStringLiteral("id_parent=:id_parent"));
    QSqlQuery query = prepare(QStringLiteral("UPDATE `group`\nSET ") + parts.join(QLatin1Char(','))
                              + QStringLiteral("\nWHERE id=:id"));
    // Only the names that are in the statement may be bound, so these tests have to match the ones
    // that built it. updateGroup(5, "", 0) runs "SET id_parent=:id_parent WHERE id=:id" with 0 and
    // 5.
    if (!name.isEmpty())
        query.bindValue(QStringLiteral(":name"), name.trimmed());
    if (parentId >= 0)
        query.bindValue(QStringLiteral(":id_parent"), parentId);
    query.bindValue(QStringLiteral(":id"), groupId);
    if (!execQuery(query))
        return false;
    // Also sent when only the parent changed.
    notify([this, groupId] { emit groupRenamed(groupId); });
    return writing.commit();
}

bool OrvUserDatabase::removeGroup(int groupId)
{
    // Deletes the group's own row; the trigger on_delete_group of the creation script takes its
    // memberships along.
    return deleteForGroup(QStringLiteral("DELETE FROM `group`\nWHERE id=?"), groupId,
                          &OrvUserDatabase::groupRemoved);
}

bool OrvUserDatabase::clearGroup(int groupId)
{
    return deleteForGroup(QStringLiteral("DELETE FROM `belongs_to`\nWHERE id_group = ?"), groupId,
                          &OrvUserDatabase::groupCleared);
}

// The signal to send is passed as a member pointer and called when the queue is emitted, after the
// commit.
bool OrvUserDatabase::deleteForGroup(const QString &statement, int groupId,
                                     void (OrvUserDatabase::*announce)(int))
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return false;
    QSqlQuery query = prepare(statement);
    query.addBindValue(groupId);
    if (!execQuery(query))
        return false;
    notify([this, groupId, announce] { (this->*announce)(groupId); });
    return writing.commit();
}

bool OrvUserDatabase::addFontToGroup(const FontHash &fontHash, int groupId, bool notifyChange)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    // A font without a row (a library written by another program) gets one
    // first, as hiding it would; a group that does not exist gets no member.
    ensureFontRows({fontHash});
    // A group that does not exist selects no row, so nothing is inserted, the count is 0 instead
    // of 1 and the level is undone, together with a font row made just before. A font that is
    // already a member is replaced and counts as one row, so adding it again succeeds.
    QSqlQuery query = prepare(QStringLiteral(
        "INSERT OR REPLACE INTO `belongs_to` (id_font, id_group)\n"
        "SELECT (SELECT id FROM `font` WHERE filehash = :filehash), id FROM `group` WHERE id = :id_group"));
    query.bindValue(QStringLiteral(":filehash"), fontHash);
    query.bindValue(QStringLiteral(":id_group"), groupId);
    if (execQuery(query))
        expectRowsTouched(query, 1);
    if (!endTransaction())
        return false;
    if (notifyChange)
        notify([this, fontHash, groupId] { emit fontGroupsChanged({fontHash}, groupId); });
    return writing.commit();
}

bool OrvUserDatabase::addFontsToGroup(const QList<FontHash> &fontHashList, int groupId)
{
    return changeMemberships(fontHashList, groupId, &OrvUserDatabase::addFontToGroup);
}

bool OrvUserDatabase::removeFontFromGroup(const FontHash &fontHash, int groupId, bool notifyChange)
{
    // For a font without a row the inner SELECT is NULL, which equals nothing: no row is deleted
    // and the call still succeeds.
    return changeMembership(QStringLiteral(
        "DELETE FROM `belongs_to`\n"
        "WHERE (SELECT id FROM `font` WHERE filehash = :filehash) = id_font AND id_group = :id_group"),
        fontHash, groupId, notifyChange);
}

bool OrvUserDatabase::removeFontsFromGroup(const QList<FontHash> &fontHashList, int groupId)
{
    return changeMemberships(fontHashList, groupId, &OrvUserDatabase::removeFontFromGroup);
}

bool OrvUserDatabase::changeMembership(const QString &statement, const FontHash &fontHash,
                                       int groupId, bool notifyChange)
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive())
        return false;
    QSqlQuery query = prepare(statement);
    query.bindValue(QStringLiteral(":filehash"), fontHash);
    query.bindValue(QStringLiteral(":id_group"), groupId);
    if (!execQuery(query))
        return false;
    if (notifyChange)
        notify([this, fontHash, groupId] { emit fontGroupsChanged({fontHash}, groupId); });
    return writing.commit();
}

bool OrvUserDatabase::changeMemberships(const QList<FontHash> &fontHashList, int groupId,
                                        bool (OrvUserDatabase::*change)(const FontHash &, int, bool))
{
    Writing writing(this);
    OperationLock lock(this);
    if (!writing.isActive() || !beginTransaction())
        return false;
    // The false keeps the single calls from queuing a signal each; one signal with the whole list
    // follows. Their results are not needed, because a failed statement spoils the level opened
    // above.
    for (const FontHash &fontHash : fontHashList)
        (this->*change)(fontHash, groupId, false);
    if (!endTransaction())
        return false;
    notify([this, fontHashList, groupId] { emit fontGroupsChanged(fontHashList, groupId); });
    return writing.commit();
}

QList<OrvUserDatabase::GroupInfo> OrvUserDatabase::groups(const QList<int> &groupIds,
                                                          const QList<int> &parentIds,
                                                          const QList<FontHash> &fontHashList,
                                                          const QStringList &names)
{
    // A long font list is asked for in pieces, whose counts add up: each
    // membership row belongs to one font and so to one piece.
    const QList<FontHash> hashes = distinctHashes(fontHashList);
    // Without fonts there is a single empty piece, so the query runs once with no condition on
    // fonts. The repeats are gone by now; a hash that fell into two pieces would be counted twice.
    const QList<QList<FontHash>> pieces = hashes.isEmpty() ? QList<QList<FontHash>>{{}} : chunksOf(hashes);
    OperationLock lock(this);
    QList<GroupInfo> result;
    QHash<int, int> positions;
    for (const QList<FontHash> &piece : pieces) {
        bool ok = false;
        const QList<GroupInfo> found = groupsOnce(groupIds, parentIds, piece, names, &ok);
        // If one piece fails the answer is empty, as counts from the others alone would be too
        // low.
        if (!ok)
            return {};
        for (const GroupInfo &info : found) {
            const auto known = positions.constFind(info.id);
            if (known == positions.cend()) {
                positions.insert(info.id, result.size());
                result.append(info);
            } else {
                // If group 3 holds 4 fonts of the first piece and 2 of the second, it appears once
                // with a count of 6. When fonts are given, the count covers only members from that
                // list, not the whole group.
                result[known.value()].fontCount += info.fontCount;
            }
        }
    }
    return result;
}

QList<OrvUserDatabase::GroupInfo> OrvUserDatabase::groupsOnce(const QList<int> &groupIds,
                                                              const QList<int> &parentIds,
                                                              const QList<FontHash> &fontHashList,
                                                              const QStringList &names, bool *ok)
{
    // Every condition is bound, names included: they come from the user.
    QStringList conditions;
    QList<QVariant> values;
    // An empty list adds no condition, so it means "any", not "none". Marks and values are added
    // in the same step, which keeps them in the same order for bindAll(). Only the font list is
    // split by the caller; the other lists go into one statement whole.
    auto addCondition = [&](const char *column, const QList<QVariant> &list) {
        if (list.isEmpty())
            return;
        conditions.append(QStringLiteral("%1 IN (%2)").arg(QLatin1String(column), placeholders(list.size())));
        values += list;
    };
    addCondition("'group'.'id'", toVariants(groupIds));
    addCondition("'group'.'id_parent'", toVariants(parentIds));
    addCondition("'font'.'filehash'", toVariants(fontHashList));
    addCondition("'group'.'name'", toVariants(names));

    // The outer joins list groups without members too, and COUNT skips their NULL, giving 0. A
    // condition on fonts drops groups that hold none of them. The quotes are needed because group
    // is a keyword of SQL.
    QString statement = QStringLiteral(
        "SELECT 'group'.'id', 'group'.'name', 'group'.'id_parent', COUNT(belongs_to.id_font)\n"
        "FROM ('group' LEFT OUTER JOIN belongs_to ON 'group'.'id' = belongs_to.id_group\n)\n"
        "LEFT OUTER JOIN font ON belongs_to.id_font = font.id\n");
    if (!conditions.isEmpty())
        statement += QStringLiteral("WHERE ") + conditions.join(QStringLiteral(" AND "));
    statement += QStringLiteral("\nGROUP BY 'group'.'id', 'group'.'name', 'group'.'id_parent'\n");

    QSqlQuery query = prepare(statement);
    bindAll(query, values);
    QList<GroupInfo> result;
    *ok = execQuery(query);
    if (!*ok)
        return result;
    while (query.next()) {
        GroupInfo info;
        info.id = query.value(0).toInt();
        info.name = query.value(1).toString();
        info.parentId = query.value(2).toInt();
        info.fontCount = query.value(3).toInt();
        result.append(info);
    }
    *ok = query.lastError().type() == QSqlError::NoError;
    return result;
}

OrvUserDatabase::GroupInfo OrvUserDatabase::group(int groupId)
{
    const QList<GroupInfo> found = groups({groupId}, {}, {}, {});
    // An unknown id and a failed read both give a default GroupInfo.
    return found.size() == 1 ? found.first() : GroupInfo();
}

// Groups within one list are alternatives, while the lists and the families all have to be met.
// With groupIds1 {1, 2} and groupIds2 {5} the answer is the fonts that are in 1 or 2 and also in
// 5. The hashes come in no set order.
QList<OrvUserDatabase::FontHash> OrvUserDatabase::fontHashes(const QList<int> &groupIds1,
                                                             const QList<int> &groupIds2,
                                                             const QList<int> &groupIds3,
                                                             const QList<int> &familyIds)
{
    OperationLock lock(this);
    if (!database().isOpen())
        return {};

    auto selectSet = [this](const QString &statement, const QList<int> &ids) {
        QSet<FontHash> hashes;
        QSqlQuery query = prepare(withPlaceholders(statement, ids.size()));
        bindAll(query, toVariants(ids));
        // A failed query gives an empty set, and intersecting with it empties the answer: an error
        // yields too few fonts rather than unfiltered ones.
        if (execQuery(query)) {
            while (query.next())
                hashes.insert(query.value(0).toString());
        }
        return hashes;
    };

    // Starts from every font with a row and only takes away, so with four empty lists all of them
    // are returned. A membership whose font is gone yields an empty hash, which the intersection
    // normally drops, having no counterpart here.
    QSet<FontHash> result = selectSet(QStringLiteral("SELECT filehash FROM font"), {});
    const QString membersStatement = QStringLiteral(
        "SELECT filehash\nFROM ('group' LEFT OUTER JOIN belongs_to ON 'group'.'id' = belongs_to.id_group)\n"
        "LEFT OUTER JOIN font ON belongs_to.id_font = font.id\nWHERE belongs_to.id_group IN (%1)");
    for (const QList<int> *ids : {&groupIds1, &groupIds2, &groupIds3}) {
        // An empty list is passed over because it stands for "no condition"; intersecting with its
        // empty set would leave nothing.
        if (!ids->isEmpty())
            result.intersect(selectSet(membersStatement, *ids));
    }
    if (!familyIds.isEmpty())
        result.intersect(selectSet(QStringLiteral("SELECT filehash\nFROM font\nWHERE id_user_defined_family IN (%1)"),
                                   familyIds));
    return result.values();
}

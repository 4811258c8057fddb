#include "databaseconnectionfactory.h"

#include "databasefilecheck.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstring>

namespace {

// The connections one thread has made, by factory. Deleted by Qt when the
// thread finishes (for the main thread: when the application object goes),
// which closes and unregisters each of them.
class ThreadConnections
{
public:
    ~ThreadConnections()
    {
        for (const QString &name : qAsConst(m_names)) {
            {
                QSqlDatabase db = QSqlDatabase::database(name, false);
                if (db.isValid())
                    db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }

    QString nameFor(const QString &instanceId) const { return m_names.value(instanceId); }
    void add(const QString &instanceId, const QString &name) { m_names.insert(instanceId, name); }

private:
    QHash<QString, QString> m_names;
};

// The files whose switch to WAL waits for the next write. The journal mode
// belongs to the file, so every connection to it, of whatever factory, sees
// the switch made by one of them.
struct PendingWal
{
    QMutex mutex;
    QSet<QString> files;
    std::atomic<int> count{0};
};

PendingWal &pendingWal()
{
    static PendingWal pending;
    return pending;
}

QString walFileKey(const QString &databaseName)
{
    return QFileInfo(databaseName).absoluteFilePath();
}

void setWalPending(const QString &databaseName, bool pending)
{
    PendingWal &wal = pendingWal();
    QMutexLocker locker(&wal.mutex);
    const QString key = walFileKey(databaseName);
    if (pending && !wal.files.contains(key))
        wal.files.insert(key);
    else if (!pending && !wal.files.remove(key))
        return;
    wal.count = wal.files.size();
}

bool isWalPending(const QString &databaseName)
{
    PendingWal &wal = pendingWal();
    if (wal.count == 0)
        return false;
    QMutexLocker locker(&wal.mutex);
    return wal.files.contains(walFileKey(databaseName));
}

QThreadStorage<ThreadConnections *> &threadConnections()
{
    static QThreadStorage<ThreadConnections *> storage;
    return storage;
}

ThreadConnections *currentThreadConnections()
{
    QThreadStorage<ThreadConnections *> &storage = threadConnections();
    if (!storage.hasLocalData())
        storage.setLocalData(new ThreadConnections);
    return storage.localData();
}

} // namespace

DatabaseConnectionFactory::DatabaseConnectionFactory(const ConnectionDescription &description,
                                                     QObject *parent)
    : QObject(parent)
    , m_description(description)
    , m_instanceId(QUuid::createUuid().toString())
{
    QMutexLocker locker(&m_mutex);
    const QString name = connectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase(m_description.driver, name);
    configure(db);
    db.open(); // a failure shows in the first statement
    m_baseConnectionName = name;
    m_connectionNames.append(name);
    currentThreadConnections()->add(m_instanceId, name);
    runInitStatements(db);
    if (m_description.writeAheadLog && m_description.driver == QLatin1String("QSQLITE") && db.isOpen()) {
        // Not waited for here: a program that reads the file now would hold
        // the opening for the busy time, and every later thread's first
        // connection as well, and leave the file in rollback mode.
        setWalPending(m_description.databaseName, true);
        switchToWal(db, 0, nullptr);
    }
}

// The connections outlive the factory: each goes with its thread.
DatabaseConnectionFactory::~DatabaseConnectionFactory() = default;

QSqlDatabase DatabaseConnectionFactory::database()
{
    QMutexLocker locker(&m_mutex);
    ThreadConnections *mine = currentThreadConnections();
    QString name = mine->nameFor(m_instanceId);
    QSqlDatabase db;
    if (!name.isEmpty() && QSqlDatabase::contains(name)) {
        db = QSqlDatabase::database(name, true);
    } else {
        name = connectionName();
        // A connection of that name that this thread did not make belongs to
        // an ended thread with the same native id.
        if (QSqlDatabase::contains(name))
            QSqlDatabase::removeDatabase(name);
        // Cloned by name: the base connection belongs to another thread.
        db = QSqlDatabase::cloneDatabase(m_baseConnectionName, name);
        if (!db.isValid()) { // the base went with its thread
            db = QSqlDatabase::addDatabase(m_description.driver, name);
            configure(db);
        }
        mine->add(m_instanceId, name);
    }
    if (!db.isOpen()) {
        db.open();
        runInitStatements(db);
    }
    if (!m_connectionNames.contains(name))
        m_connectionNames.append(name);
    return db;
}

QString DatabaseConnectionFactory::baseConnectionName() const
{
    QMutexLocker locker(&m_mutex);
    return m_baseConnectionName;
}

QStringList DatabaseConnectionFactory::connectionNames() const
{
    QMutexLocker locker(&m_mutex);
    return m_connectionNames;
}

QString DatabaseConnectionFactory::connectionName() const
{
    const auto threadId = quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    return QStringLiteral("%1-%2").arg(m_instanceId).arg(threadId);
}

void DatabaseConnectionFactory::configure(QSqlDatabase &db) const
{
    db.setDatabaseName(m_description.databaseName);
    db.setHostName(m_description.hostName);
    if (!m_description.userName.isEmpty())
        db.setUserName(m_description.userName);
    if (!m_description.password.isEmpty())
        db.setPassword(m_description.password);
    if (m_description.port >= 0 && m_description.port <= 65535)
        db.setPort(m_description.port);
    db.setNumericalPrecisionPolicy(
        static_cast<QSql::NumericalPrecisionPolicy>(m_description.numericalPrecisionPolicy));
    // Another program's write is waited for this long, here and as the
    // file check at the start waits, before a statement fails as locked.
    if (m_description.driver == QLatin1String("QSQLITE"))
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(DatabaseFileCheck::BusyWaitMs));
}

void DatabaseConnectionFactory::runInitStatements(QSqlDatabase db)
{
    // Settings such as the journal mode; a failure shows in later statements.
    for (const QString &statement : qAsConst(m_description.initStatements)) {
        QSqlQuery query(db);
        query.exec(statement);
    }
}

namespace {

QThreadStorage<QSqlError> &threadLastError()
{
    static QThreadStorage<QSqlError> storage;
    return storage;
}

} // namespace

void DatabaseConnectionFactory::noteError(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return;
    // A refused row met after a failure of the store does not hide it.
    const QSqlError last = lastError();
    if (isRefusal(error) && last.type() != QSqlError::NoError && !isRefusal(last))
        return;
    threadLastError().setLocalData(error);
}

QSqlError DatabaseConnectionFactory::lastError()
{
    return threadLastError().hasLocalData() ? threadLastError().localData() : QSqlError();
}

void DatabaseConnectionFactory::clearLastError()
{
    threadLastError().setLocalData(QSqlError());
}

namespace {

QString databaseText(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

} // namespace

QString DatabaseConnectionFactory::errorCause(const QSqlError &error)
{
    if (systemError(error) == ENOSPC)
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString text = databaseText(error).trimmed();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

int DatabaseConnectionFactory::systemError(const QSqlError &error)
{
    // A failed commit keeps SQLite's message (its own words, never
    // translated) but not its code.
    const bool full = error.nativeErrorCode() == QString::number(SQLITE_FULL)
                      || databaseText(error).contains(QLatin1String(sqlite3_errstr(SQLITE_FULL)));
    return full ? ENOSPC : 0;
}

bool DatabaseConnectionFactory::isRefusal(const QSqlError &error)
{
    return error.nativeErrorCode() == QString::number(SQLITE_CONSTRAINT);
}

bool DatabaseConnectionFactory::isBusy(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return false;
    // SQLite's primary and extended codes of a held file; MySQL's lock wait
    // timeout and deadlock. A failed commit keeps only SQLite's message.
    static const int codes[] = {SQLITE_BUSY,          SQLITE_LOCKED,          SQLITE_BUSY_RECOVERY,
                                SQLITE_BUSY_SNAPSHOT, SQLITE_BUSY_TIMEOUT,    SQLITE_LOCKED_SHAREDCACHE,
                                SQLITE_LOCKED_VTAB,   1205,                   1213};
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    if (numeric && std::find(std::begin(codes), std::end(codes), code) != std::end(codes))
        return true;
    const QString text = databaseText(error);
    return text.contains(QLatin1String(sqlite3_errstr(SQLITE_BUSY)))
        || text.contains(QLatin1String(sqlite3_errstr(SQLITE_LOCKED)));
}

bool DatabaseConnectionFactory::switchPendingToWal(QSqlDatabase db, QSqlError *reason)
{
    // Inside a transaction the mode cannot change, and the write already
    // holds what it took.
    if (db.driverName() != QLatin1String("QSQLITE") || !isWalPending(db.databaseName()) || isInTransaction(db))
        return true;
    return switchToWal(db, DatabaseFileCheck::BusyWaitMs, reason);
}

// Tries without waiting, and again after short pauses for up to waitMs while
// another connection reads or writes the file.
namespace {

// Runs the statement once without waiting for a lock (a busy time of 0),
// the connection's own busy time kept for its other statements; its first
// value when it gives one, and `after` once it succeeded.
QSqlError execWithoutWaiting(QSqlDatabase db, const QString &statement, QString *value,
                             const QString &after = QString())
{
    QSqlQuery settings(db);
    int busyTimeoutMs = DatabaseFileCheck::BusyWaitMs;
    if (settings.exec(QStringLiteral("PRAGMA busy_timeout")) && settings.next())
        busyTimeoutMs = settings.value(0).toInt();
    settings.finish();
    settings.exec(QStringLiteral("PRAGMA busy_timeout = 0"));
    QSqlError failure;
    {
        QSqlQuery query(db);
        if (query.exec(statement)) {
            if (value && query.next())
                *value = query.value(0).toString();
            query.finish();
            if (!after.isEmpty())
                query.exec(after);
        } else {
            failure = query.lastError();
        }
    }
    settings.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs));
    return failure;
}

} // namespace

bool DatabaseConnectionFactory::switchToWal(QSqlDatabase db, int waitMs, QSqlError *reason)
{
    const QString path = db.databaseName();
    const QDeadlineTimer deadline(waitMs);
    int pauseMs = 1;
    for (;;) {
        // A closed connection has nothing to switch: the write's own
        // statement tells why it fails.
        if (!db.isOpen() || !isWalPending(path))
            return true;
        QString mode;
        const QSqlError failure = execWithoutWaiting(db, QStringLiteral("PRAGMA journal_mode=WAL"), &mode);
        mode = mode.toLower();
        if (!mode.isEmpty()) {
            setWalPending(path, false);
            if (mode != QLatin1String("wal"))
                qDebug().noquote() << "W_1_The database" << path << "stays in journal mode" << mode;
            return true;
        }
        if (!isBusy(failure)) {
            // Not a lock that passes: writes go on as the file is.
            setWalPending(path, false);
            qDebug().noquote() << "W_1_The database" << path << "cannot be switched to WAL:" << failure.text();
            return true;
        }
        if (deadline.hasExpired()) {
            if (reason)
                *reason = failure;
            qDebug().noquote() << "W_1_The database" << path
                               << "is held by another connection and not switched to WAL yet; tried again"
                                  " before the next write:"
                               << failure.text();
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(pauseMs));
        pauseMs = qMin(pauseMs * 2, 50);
    }
}

bool DatabaseConnectionFactory::isHeldForWriting(QSqlDatabase db, QSqlError *reason)
{
    if (!db.isOpen() || db.driverName() != QLatin1String("QSQLITE") || isInTransaction(db))
        return false;
    const QSqlError failure =
        execWithoutWaiting(db, QStringLiteral("BEGIN IMMEDIATE"), nullptr, QStringLiteral("ROLLBACK"));
    if (!isBusy(failure))
        return false;
    if (reason)
        *reason = failure;
    return true;
}

bool DatabaseConnectionFactory::isInTransaction(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return false;
    if (db.driverName() != QLatin1String("QSQLITE"))
        return true; // no way to ask; assume the transaction stands
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return true;
    sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.data());
    return connection && sqlite3_get_autocommit(connection) == 0;
}

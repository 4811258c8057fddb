#pragma once

#include <QSqlDatabase>
#include <QString>

// One unit of work on a connection: a transaction, or a savepoint inside the
// transaction that is already open there, so that a store can put several
// gateway calls into one transaction while each call still protects itself.
// Whatever is not committed is rolled back when the object goes.
//
// A write takes the file's write lock as it begins (SQLite's BEGIN
// IMMEDIATE) and waits there, within the connection's busy time, for another
// writer to let go: a transaction that has read cannot wait for the lock when
// it first writes, SQLite refuses it at once. A file still to be switched to
// WAL is switched first (see DatabaseConnectionFactory::switchPendingToWal).
class DatabaseTransaction
{
public:
    enum Kind { Write, Read };

    explicit DatabaseTransaction(QSqlDatabase db, Kind kind = Write);
    ~DatabaseTransaction();

    DatabaseTransaction(const DatabaseTransaction &) = delete;
    DatabaseTransaction &operator=(const DatabaseTransaction &) = delete;

    // Whether the work could begin.
    bool isActive() const { return m_active; }
    // False, with everything undone, when the database refused the commit or
    // had already dropped the transaction on its own.
    bool commit();
    void rollback();

private:
    bool run(const QString &statement);

    QSqlDatabase m_db;
    QString m_savepoint; // empty for the outermost level
    bool m_active = false;
};

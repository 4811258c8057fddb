#pragma once

#include <QSqlDatabase>
#include <QString>

// One unit of work on a connection: a transaction, or a savepoint inside the
// transaction that is already open there, so that a store can put several
// gateway calls into one transaction while each call still protects itself.
// Whatever is not committed is rolled back when the object goes.
class DatabaseTransaction
{
public:
    explicit DatabaseTransaction(QSqlDatabase db);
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

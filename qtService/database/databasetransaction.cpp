#include "databasetransaction.h"

#include "databaseconnectionfactory.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

DatabaseTransaction::DatabaseTransaction(QSqlDatabase db, Kind kind)
    : m_db(std::move(db))
{
    if (DatabaseConnectionFactory::isInTransaction(m_db)) {
        static QAtomicInt serial;
        m_savepoint = QStringLiteral("orv_unit_%1").arg(serial.fetchAndAddRelaxed(1));
        m_active = run(QStringLiteral("SAVEPOINT ") + m_savepoint);
    } else if (kind == Write && m_db.driverName() == QLatin1String("QSQLITE")) {
        // The driver keeps no state of its own for a transaction: its
        // commit() and rollback() end this one as they would its own.
        QSqlError busy;
        if (!DatabaseConnectionFactory::switchPendingToWal(m_db, &busy)) {
            DatabaseConnectionFactory::noteError(busy);
            qDebug().noquote() << "E_1_Cannot begin a transaction:" << busy.text();
            return;
        }
        m_active = run(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        m_active = m_db.transaction();
        if (!m_active) {
            DatabaseConnectionFactory::noteError(m_db.lastError());
            qDebug().noquote() << "E_1_Cannot begin a transaction:" << m_db.lastError().text();
        }
    }
}

DatabaseTransaction::~DatabaseTransaction()
{
    if (m_active)
        rollback();
}

bool DatabaseTransaction::commit()
{
    if (!m_active)
        return false;
    // A statement that SQLite answered with a rollback of its own (a trigger's
    // RAISE(ROLLBACK), a full disk) has ended the whole transaction: what
    // follows it would otherwise be committed statement by statement.
    if (!DatabaseConnectionFactory::isInTransaction(m_db)) {
        qDebug().noquote() << "E_1_The transaction was rolled back by the database";
        m_active = false;
        return false;
    }
    const bool ok = m_savepoint.isEmpty() ? m_db.commit() : run(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
    if (!ok) {
        if (m_savepoint.isEmpty()) {
            DatabaseConnectionFactory::noteError(m_db.lastError());
            qDebug().noquote() << "E_1_Cannot commit:" << m_db.lastError().text();
        }
        rollback();
        return false;
    }
    m_active = false;
    return true;
}

void DatabaseTransaction::rollback()
{
    if (!m_active)
        return;
    m_active = false;
    if (!DatabaseConnectionFactory::isInTransaction(m_db))
        return;
    if (m_savepoint.isEmpty()) {
        m_db.rollback();
    } else {
        run(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_savepoint);
        run(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
    }
}

bool DatabaseTransaction::run(const QString &statement)
{
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    DatabaseConnectionFactory::noteError(query.lastError());
    qDebug().noquote() << "E_1_" << statement << query.lastError().text();
    return false;
}

#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

// Hands every thread its own connection to one database, all made from one
// set of settings. A Qt SQL connection may only be used in the thread that
// created it; a thread's connection is closed and removed when the thread
// ends, so a later thread that happens to get the same native id never
// inherits it.
class DatabaseConnectionFactory : public QObject
{
    Q_OBJECT

public:
    struct ConnectionDescription
    {
        QString driver;
        QString databaseName;
        QString hostName;
        QString userName;
        QString password;
        int port = -1;
        int numericalPrecisionPolicy = 0;
        QStringList initStatements;
        // An SQLite file kept in WAL mode, where a commit never waits for
        // readers (see switchPendingToWal).
        bool writeAheadLog = false;
    };

    explicit DatabaseConnectionFactory(const ConnectionDescription &description,
                                       QObject *parent = nullptr);
    ~DatabaseConnectionFactory() override;

    // The calling thread's connection, created and opened on first use. The
    // handle must stay in the calling thread.
    QSqlDatabase database();

    ConnectionDescription description() const { return m_description; }

    // Whether a transaction is open on the connection. SQLite ends one on
    // its own after some errors (a trigger's RAISE(ROLLBACK), a full disk);
    // later statements would then commit one by one.
    static bool isInTransaction(const QSqlDatabase &db);

    // The last error a statement or a transaction met on the calling thread
    // since clearLastError(), kept so that a caller told only "false" can say
    // why a write failed; a refused row never hides a failure of the store.
    static void noteError(const QSqlError &error);
    static QSqlError lastError();
    static void clearLastError();
    // The error's cause in words; a full disk is named as the system names
    // it ("No space left on device").
    static QString errorCause(const QSqlError &error);
    // The system's error number of that cause: ENOSPC for a full disk, else 0.
    static int systemError(const QSqlError &error);
    // Whether the error is a row refused by a constraint of the database, a
    // refusal of that row alone rather than a failure of the store.
    static bool isRefusal(const QSqlError &error);
    // Whether the error is another connection holding the database (SQLite's
    // busy or locked, a server's lock wait given up): a failure that passes
    // once the holder lets go.
    static bool isBusy(const QSqlError &error);
    // Whether another connection holds the SQLite file of the connection for
    // writing now, told at once without waiting (and holding it only for the
    // moment of the try); why in reason. False for a connection that cannot
    // tell (closed, not SQLite, inside a transaction).
    static bool isHeldForWriting(QSqlDatabase db, QSqlError *reason = nullptr);

    // Before a write on the connection begins: switches its file to WAL when
    // a factory that keeps it so could not do that yet, because another
    // program read or wrote it as it was opened. In rollback-journal mode a
    // commit waits for every reader with the file held against new ones, so
    // the write, and every read of the service's other threads behind it,
    // would wait for that program. Waits for the file for the busy time,
    // holding it only for the moment of each try, so that readers here and
    // in other programs go on meanwhile. False, with why in reason, when it
    // stayed held that long; true once switched, when nothing is pending, or
    // when the file cannot be switched (writes then go on as it is).
    static bool switchPendingToWal(QSqlDatabase db, QSqlError *reason = nullptr);

    // The most values one statement is given. SQLite refuses a statement
    // with more than 32,766 placeholders as a whole, so longer lists are
    // written in chunks of this size (inside one transaction).
    static constexpr int maxBoundValues = 10000;
    QString baseConnectionName() const;
    QStringList connectionNames() const;

private:
    QString connectionName() const;
    void configure(QSqlDatabase &db) const;
    void runInitStatements(QSqlDatabase db);
    static bool switchToWal(QSqlDatabase db, int waitMs, QSqlError *reason);

    const ConnectionDescription m_description;
    QString m_baseConnectionName;
    QStringList m_connectionNames;
    mutable QMutex m_mutex;
    const QString m_instanceId;
};

/*
 * Checks that a connection factory gives a thread its own SQLite connection, set up once from a
 * shared description, and that the connection goes when its thread ends. sqliteDescription()
 * supplies init statements that leave a row in a temporary table, and initRuns() counts those rows
 * to show that the set-up ran exactly once. threadSuffix() yields the thread's part of a
 * connection name; the part before it tells factories apart. Each test has its own temporary
 * folder, so no database file is shared between them.
 */
#include "orvtest.h"
#include "testwait.h"

#include "databaseconnectionfactory.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// Port, user name and password are left alone on purpose: unsetFieldsStayUnset() relies on it.
DatabaseConnectionFactory::ConnectionDescription sqliteDescription(const QString &path)
{
    DatabaseConnectionFactory::ConnectionDescription description;
    description.driver = QStringLiteral("QSQLITE");
    description.databaseName = path;
    description.numericalPrecisionPolicy = QSql::HighPrecision;
    // Counts how often the init statements ran on each connection.
    description.initStatements = QStringList{
        QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS init_runs (n INTEGER)"),
        QStringLiteral("INSERT INTO init_runs VALUES (1)"),
    };
    return description;
}

// SQLite keeps a temporary table private to its connection, so the count covers db alone: 1 after
// one set-up, 2 if the statements ran again, -1 if they never ran and the table is missing.
int initRuns(QSqlDatabase db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM init_runs")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Must be called on the thread whose connection name is being checked.
QString threadSuffix()
{
    return QString::number(quint64(reinterpret_cast<quintptr>(QThread::currentThreadId())));
}

} // namespace

class TestDatabaseConnectionFactory : public QObject
{
    Q_OBJECT

private slots:
    void sameThreadSameConnection()
    {
        QTemporaryDir dir;
        DatabaseConnectionFactory factory(sqliteDescription(dir.filePath("a.db")));
        QSqlDatabase first = factory.database();
        QSqlDatabase second = factory.database();
        QCOMPARE(first.connectionName(), second.connectionName());
        QCOMPARE(first.connectionName(), factory.baseConnectionName());
        QVERIFY(first.isOpen());
        QCOMPARE(initRuns(first), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}-") + threadSuffix() + "$")
                    .match(first.connectionName()).hasMatch());
    }

    void otherThreadGetsItsOwnConnection()
    {
        QTemporaryDir dir;
        DatabaseConnectionFactory factory(sqliteDescription(dir.filePath("a.db")));
        QString name, expectedSuffix, driver, databaseName;
        // HighPrecision is 0 in Qt, so starting at -1 keeps an unset policy from passing.
        int runs = 0, policy = -1;
        bool open = false;
        QThread *thread = QThread::create([&] {
            QSqlDatabase db = factory.database();
            // Qt allows a connection to be used only in the thread that created it, so plain
            // values are copied out here and compared after the thread has ended.
            name = db.connectionName();
            expectedSuffix = threadSuffix();
            driver = db.driverName();
            databaseName = db.databaseName();
            policy = db.numericalPrecisionPolicy();
            open = db.isOpen();
            runs = initRuns(db);
            // A repeated set-up on this connection would raise the second count to 2.
            factory.database();
            runs = initRuns(db);
        });
        thread->start();
        QVERIFY(thread->wait(orvtest::HangMs));
        delete thread;
        QVERIFY(name != factory.baseConnectionName());
        QVERIFY(name.endsWith(QLatin1Char('-') + expectedSuffix));
        QCOMPARE(driver, QStringLiteral("QSQLITE"));
        QCOMPARE(databaseName, dir.filePath("a.db"));
        QCOMPARE(policy, int(QSql::HighPrecision));
        QVERIFY(open);
        QCOMPARE(runs, 1);
        // The factory still lists the name after Qt's own registry has dropped it.
        QVERIFY(factory.connectionNames().contains(name));
        // The thread has ended, and its connection with it.
        QVERIFY(!QSqlDatabase::contains(name));
        QVERIFY(QSqlDatabase::contains(factory.baseConnectionName()));
    }

    void unsetFieldsStayUnset()
    {
        QTemporaryDir dir;
        DatabaseConnectionFactory factory(sqliteDescription(dir.filePath("a.db")));
        QSqlDatabase db = factory.database();
        // -1 is Qt's value for a port that was never set.
        QCOMPARE(db.port(), -1);
        QVERIFY(db.userName().isEmpty());
        QVERIFY(db.password().isEmpty());
    }

    void factoriesDoNotShareConnections()
    {
        QTemporaryDir dir;
        DatabaseConnectionFactory one(sqliteDescription(dir.filePath("a.db")));
        DatabaseConnectionFactory two(sqliteDescription(dir.filePath("a.db")));
        QVERIFY(one.database().connectionName() != two.database().connectionName());
    }

    // Pool threads come and go and native ids are reused; every task must
    // still find a working connection of its own thread.
    void poolThreadsComeAndGo()
    {
        QTemporaryDir dir;
        DatabaseConnectionFactory factory(sqliteDescription(dir.filePath("a.db")));
        {
            QSqlQuery query(factory.database());
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE t (v INTEGER)")));
        }
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        pool.setExpiryTimeout(0); // every idle thread ends at once
        QAtomicInt failures;
        for (int round = 0; round < 20; ++round) {
            QList<QFuture<void>> futures;
            for (int i = 0; i < 3; ++i) {
                // round and i are captured by value, since the loops move on before a task may
                // run.
                futures << QtConcurrent::run(&pool, [&factory, &failures, round, i] {
                    QSqlDatabase db = factory.database();
                    QSqlQuery query(db);
                    query.prepare(QStringLiteral("INSERT INTO t VALUES (?)"));
                    query.addBindValue(round * 10 + i);
                    // A failed check inside a task could not end the test, so failures are counted
                    // atomically and compared at the end.
                    if (!db.isOpen() || initRuns(db) != 1 || !query.exec())
                        failures.ref();
                });
            }
            for (QFuture<void> &future : futures)
                future.waitForFinished();
            // Also waits for the threads themselves to exit, so the next round starts on new ones
            // and no worker's connection outlives the loop.
            pool.waitForDone();
        }
        QCOMPARE(failures.loadRelaxed(), 0);
        QSqlQuery query(factory.database());
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM t")) && query.next());
        // 20 rounds of 3 tasks, one row each.
        QCOMPARE(query.value(0).toInt(), 60);
        // Only the base connection is left of this factory.
        const QStringList names = QSqlDatabase::connectionNames();
        // Cuts only the last field, as the UUID has hyphens too: "{a-b-c-d-e}-123" becomes
        // "{a-b-c-d-e}".
        const QString prefix = factory.baseConnectionName().section(QLatin1Char('-'), 0, -2);
        int mine = 0;
        for (const QString &name : names)
            mine += name.startsWith(prefix) ? 1 : 0;
        QCOMPARE(mine, 1);
    }
};

ORV_REGISTER_TEST(TestDatabaseConnectionFactory)
#include "tst_databaseconnectionfactory.moc"

#include "orvtest.h"
#include "testwait.h"

#include "asnobody.h"
#include "databasefilecheck.h"
#include "testmount.h"
#include "testprocess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <atomic>

namespace {

using Verdict = DatabaseFileCheck::Verdict;

// Every file of the folder with its bytes.
QMap<QString, QByteArray> folderContents(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(folder + QLatin1Char('/') + name);
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// A database in write-ahead-log mode, as the service keeps its libraries,
// with the table "font".
bool makeLibrary(const QString &path)
{
    return orvtest::runProcess(QStringLiteral("sqlite3"),
                               {path, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE font (b BLOB); "
                                                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                     "WHERE i < 100) INSERT INTO font SELECT randomblob(900) FROM n;")})
        .ok();
}

// Another program writing the library, as the analysis program does during
// a scan: rows added and taken away in transactions, the log folded back
// into the file and cut to nothing every few commits, until told to stop.
class LibraryWriter : public QThread
{
public:
    explicit LibraryWriter(const QString &path)
        : m_path(path)
    {
    }
    ~LibraryWriter() override
    {
        m_stop = true;
        wait();
    }
    void stop()
    {
        m_stop = true;
        wait();
    }
    int commits() const { return m_commits; }
    bool failed() const { return m_failed; }
    // Read once the thread has ended.
    QString error() const { return m_error; }

protected:
    void run() override
    {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            QSqlQuery query(db);
            // Fast commits: more of them meet a check.
            if (db.open())
                query.exec(QStringLiteral("PRAGMA synchronous=OFF"));
            const char *const write[] = {
                "BEGIN IMMEDIATE", "INSERT INTO font SELECT randomblob(3000) FROM font LIMIT 20",
                "DELETE FROM font WHERE rowid IN (SELECT rowid FROM font ORDER BY rowid LIMIT 20)", "COMMIT"};
            while (!m_stop && m_error.isEmpty()) {
                if (!db.isOpen() && !db.open()) {
                    m_error = db.lastError().text();
                } else if (m_commits % 4 == 3) {
                    if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
                        m_error = query.lastError().text();
                } else {
                    for (const char *statement : write) {
                        if (!query.exec(QLatin1String(statement))) {
                            m_error = query.lastError().text();
                            break;
                        }
                    }
                }
                ++m_commits;
            }
            m_failed = !m_error.isEmpty();
            query.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

private:
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_commits{0};
    std::atomic<bool> m_failed{false};
    QString m_error;
};

} // namespace

// The check of a database file before the service uses it: a sound file, a
// damaged one and one that cannot be read are told apart, and nothing is
// written to the file or made beside it.
class TestDatabaseFileCheck : public QObject
{
    Q_OBJECT

private slots:
    void verdicts_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sound") << "" << int(DatabaseFileCheck::Usable) << QString();
        QTest::newRow("half truncated") << "truncated" << int(DatabaseFileCheck::Damaged) << "malformed";
        QTest::newRow("wrong header") << "header" << int(DatabaseFileCheck::Damaged) << "header is wrong";
        QTest::newRow("no read permission") << "unreadable" << int(DatabaseFileCheck::NotReadable)
                                            << "cannot be read (Permission denied)";
        QTest::newRow("foreign tables") << "foreign" << int(DatabaseFileCheck::Damaged) << "none of the tables";
        // A writer in rollback-journal mode killed in its transaction: the
        // journal is not rolled back into the file by the check, which
        // judges the file as it stands and, refusing it, names the journal.
        QTest::newRow("unfinished write") << "unfinished" << int(DatabaseFileCheck::Usable) << QString();
        QTest::newRow("unfinished write, half truncated")
            << "unfinished truncated" << int(DatabaseFileCheck::Damaged) << "malformed); my.db-journal beside it";
    }

    void verdicts()
    {
        QFETCH(QString, fault);
        QFETCH(int, verdict);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ReadOther
                                                      | QFileDevice::ExeOther));
        const QString path = dir.filePath(QStringLiteral("my.db"));
        // In write-ahead-log mode, as the service keeps its databases: a
        // reader that is not careful makes -wal and -shm files beside it.
        const QString table = fault == QLatin1String("foreign") ? QStringLiteral("accounts") : QStringLiteral("font");
        QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"),
                                    {path, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE %1 (b BLOB); "
                                                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                                          "FROM n WHERE i < 200) INSERT INTO %1 SELECT "
                                                          "randomblob(900) FROM n;")
                                               .arg(table)})
                    .ok());
        if (fault.startsWith(QLatin1String("unfinished"))) {
            QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"), {path, "PRAGMA journal_mode=DELETE;"}).ok());
            QProcess writer;
            writer.start(QStringLiteral("sqlite3"), {path});
            QVERIFY(writer.waitForStarted());
            // A cache of two pages: the changed pages reach the file, the
            // old ones the journal, before the commit that never comes.
            writer.write("PRAGMA cache_size=2; BEGIN; UPDATE font SET b = randomblob(900);\n.print held\n");
            QByteArray said;
            ORV_TRY_VERIFY((said += writer.readAllStandardOutput()).contains("held\n"));
            writer.kill();
            QVERIFY(orvtest::waitForEnd(writer));
            QVERIFY(QFileInfo(path + QLatin1String("-journal")).size() > 0);
        }
        QFile file(path);
        if (fault.endsWith(QLatin1String("truncated"))) {
            QVERIFY(file.resize(file.size() / 2));
        } else if (fault == QLatin1String("header")) {
            QVERIFY(file.open(QIODevice::ReadWrite) && file.write("SQLite format 2") == 15);
            file.close();
        } else if (fault == QLatin1String("unreadable")) {
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
        }
        const QMap<QString, QByteArray> before = folderContents(dir.path());

        QString why;
        Verdict answer = DatabaseFileCheck::Usable;
        const QStringList tables{QStringLiteral("font"), QStringLiteral("group")};
        if (fault == QLatin1String("unreadable")) {
            // Root reads what the permissions deny: the check runs as nobody.
            const orvtest::AsNobody nobody;
            QVERIFY(nobody.isActive());
            answer = DatabaseFileCheck::check(path, tables, &why);
        } else {
            answer = DatabaseFileCheck::check(path, tables, &why);
        }

        QVERIFY2(int(answer) == verdict && why.contains(reason), qPrintable(why));
        QCOMPARE(folderContents(dir.path()), before);
    }

    // A folder that cannot be written is said to be one; the sound database
    // in it stays usable and is read without anything made beside it.
    void readOnlyFolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("my.db"));
        QVERIFY(orvtest::runProcess(QStringLiteral("sqlite3"),
                                    {path, QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE font (id INTEGER);")})
                    .ok());
        QString why;
        QVERIFY(DatabaseFileCheck::isWritableFolder(dir.path(), &why));
        const orvtest::TestMount mount = orvtest::TestMount::readOnlyBind(dir.path());
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        QVERIFY(!DatabaseFileCheck::isWritableFolder(dir.path(), &why));
        QCOMPARE(why, QStringLiteral("Read-only file system"));
        QCOMPARE(DatabaseFileCheck::check(path, {QStringLiteral("font")}, &why), DatabaseFileCheck::Usable);
    }

    // A library that another program writes while the service starts is
    // read as SQLite readers read it: whatever the moment, it is usable,
    // never damaged nor refused.
    void checksWhileAnotherConnectionWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        QVERIFY(makeLibrary(path));
        LibraryWriter writer(path);
        writer.start();
        ORV_TRY_VERIFY(writer.commits() > 0 || writer.failed());
        QStringList refusals;
        for (int i = 0; i < 500; ++i) {
            QString why;
            if (DatabaseFileCheck::check(path, {QStringLiteral("font")}, &why) != DatabaseFileCheck::Usable)
                refusals.append(why);
        }
        const int commits = writer.commits();
        writer.stop();
        QVERIFY2(writer.error().isEmpty(), qPrintable(writer.error()));
        QVERIFY2(refusals.isEmpty(), qPrintable(QStringLiteral("%1 of 500 checks refused while %2 commits were made, "
                                                               "first: %3")
                                                    .arg(refusals.size())
                                                    .arg(commits)
                                                    .arg(refusals.value(0))));
        QVERIFY(commits > 1);
    }

    // A library that another program keeps locked beyond the wait is told
    // to be busy, not damaged and not unreadable: nothing must suggest
    // replacing it. Once the lock goes it is usable.
    void heldLocked()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        QVERIFY(makeLibrary(path));
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            holder.setDatabaseName(path);
            QVERIFY(holder.open());
            QSqlQuery query(holder);
            for (const char *statement : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE",
                                          "INSERT INTO font VALUES (x'00')"})
                QVERIFY2(query.exec(QLatin1String(statement)), qPrintable(query.lastError().text()));
            QString why;
            const Verdict verdict = DatabaseFileCheck::check(path, {QStringLiteral("font")}, &why, 300);
            QVERIFY2(verdict == DatabaseFileCheck::Busy && why.contains(QLatin1String("database is locked")),
                     qPrintable(why));
            query.finish();
            holder.close();
        }
        QSqlDatabase::removeDatabase(name);
        QString why;
        QCOMPARE(DatabaseFileCheck::check(path, {QStringLiteral("font")}, &why, 300), DatabaseFileCheck::Usable);
    }
};

ORV_REGISTER_TEST(TestDatabaseFileCheck)
#include "tst_databasefilecheck.moc"

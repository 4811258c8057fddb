#include "orvtest.h"

#include "asnobody.h"
#include "databasefilecheck.h"
#include "testmount.h"
#include "testprocess.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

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
        QFile file(path);
        if (fault == QLatin1String("truncated")) {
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
};

ORV_REGISTER_TEST(TestDatabaseFileCheck)
#include "tst_databasefilecheck.moc"

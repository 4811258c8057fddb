/*
 * Opens FontDatabase on files in several states: absent, already complete, left in
 * rollback-journal mode, foreign, and half created. Each of these tests acts through the class and
 * then looks at the same file through the separate sqlite3 helper, so what is checked is what
 * reached the disk, not what the object remembers. Names in the file are scrambled, which is why
 * the queries build table and column names with scrambleSqlString. LogCapture shows which
 * statements ran, so it has to exist before the database it watches is constructed.
 */
#include "orvtest.h"

#include "databaseholder.h"
#include "fontdbfixture.h"
#include "scramblers.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using namespace fontdbtest;

// The tests that need a file make it in a QTemporaryDir of their own, so none of them finds tables
// or a journal mode left behind by another.
class TestFontDatabase : public QObject
{
    Q_OBJECT

private slots:
    void newFileGetsScrambledTables()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        {
            LogCapture log;
            FontDatabase database(path);
            QVERIFY(log.contains(QStringLiteral("Executing:")));
            QVERIFY(!log.contains(QStringLiteral("E_1_")));
            // SQLite keeps the -wal file beside the database while a connection in WAL mode is
            // open, so this is checked before the scope ends. The journal mode itself is recorded
            // in the file, and the helper can still read it afterwards.
            QVERIFY(QFile::exists(path + QStringLiteral("-wal")));
        }
        QCOMPARE(sqlite3(path, "PRAGMA journal_mode"), QStringLiteral("wal"));

        // ORDER BY sorts by the scrambled names, whose order does not follow from the plain ones;
        // qMin and qMax below bring the expected pair into that same order.
        const QString font = scrambleSqlString("font");
        const QString feature = scrambleSqlString("feature");
        // Besides the two tables only SQLite's own counter of the growing key.
        QCOMPARE(sqlite3(path, "SELECT name FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence' ORDER BY name").split('\n'),
                 (QStringList{qMin(font, feature), qMax(font, feature)}));
        QVERIFY(sqlite3(path, "SELECT sql FROM sqlite_master WHERE name = '" + font + "'").contains("INTEGER PRIMARY KEY AUTOINCREMENT"));
        const QString schema = sqlite3(path, "SELECT group_concat(sql, ';') FROM sqlite_master");
        // Column, table and index names alike are searched for in the SQL text of the whole
        // schema. The match is on whole words, so a scrambled name that merely contains a short
        // plain one such as "id" is no failure.
        QStringList plainNames = FontDatabase::fontColumnNameTable().keys() + FontDatabase::featureColumnNameTable().keys();
        plainNames << "font" << "feature" << "feature_font_id" << "font_file_name";
        for (const QString &plain : qAsConst(plainNames)) {
            const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(plain), QRegularExpression::CaseInsensitiveOption);
            QVERIFY2(!schema.contains(word), qPrintable(plain));
        }

        // Declared types: INTEGER for the exempt columns, TEXT for the rest.
        const QStringList fontInfo = sqlite3(path, QStringLiteral("SELECT name, type, pk FROM pragma_table_info('%1')").arg(font)).split('\n');
        QCOMPARE(fontInfo.size(), 63);
        const QHash<QString, FontDatabase::FontTableColumn> names = FontDatabase::fontColumnNameTable();
        const QSet<FontDatabase::FontTableColumn> exempt = FontDatabase::fontExemptColumnSet();
        QCOMPARE(exempt.size(), 19);
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const QString row = QStringLiteral("%1|%2|%3").arg(scrambleSqlString(it.key()),
                exempt.contains(it.value()) ? "INTEGER" : "TEXT", it.value() == FontDatabase::id ? "1" : "0");
            // The enum value doubles as the column's position in the table: a value inserted in
            // the enum without the matching place in the CREATE statement fails here. The id row,
            // for example, ends in "|INTEGER|1", being the only primary key column.
            QCOMPARE(fontInfo.at(int(it.value())), row);
            QCOMPARE(scrambleSqlString(it.key()).size(), it.key().size());
        }
        QCOMPARE(sqlite3(path, QStringLiteral("SELECT name, type FROM pragma_table_info('%1')").arg(feature)).split('\n'),
                 (QStringList{scrambleSqlString("font_id") + "|INTEGER", scrambleSqlString("character") + "|INTEGER",
                              scrambleSqlString("featuredata") + "|BLOB"}));

        // Starts as true, so the check passes only if the helper reports the failure: the plain
        // table name must not exist in the file.
        bool ok = true;
        sqlite3(path, "SELECT * FROM font", &ok);
        QVERIFY(!ok);
    }

    void indexNamesAreUsableIdentifiers()
    {
        // Index names pass the same identifier scramble as the tables.
        const QStringList statements = FontDatabase::schemaStatements("QSQLITE", nullptr);
        QCOMPARE(statements.size(), 4);
        for (const QString &name : {QStringLiteral("feature_font_id"), QStringLiteral("font_file_name")}) {
            const QString scrambled = scrambleSqlString(name);
            QVERIFY(scrambled != name);
            // The scramble has to be reversible, not merely different from its input.
            QCOMPARE(unscrambleSqlString(scrambled), name);
        }
        int count = 0;
        FontDatabase::schemaStatements("QMYSQL", &count);
        QCOMPARE(count, 3);
        // A count no driver gives: it shows that an unknown driver returns an empty list and
        // leaves the caller's variable as it was.
        count = 7;
        QVERIFY(FontDatabase::schemaStatements("QPSQL", &count).isEmpty());
        QCOMPARE(count, 7);
    }

    void secondOpenCreatesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        { FontDatabase first(path); }
        // Capturing starts after the first database has gone, so its CREATE statements are not in
        // this log and a single "Executing:" would come from the second open.
        LogCapture log;
        FontDatabase second(path);
        QVERIFY(!log.contains(QStringLiteral("Executing:")));
        QCOMPARE(second.fontTableGateway()->count(), 0);
    }

    // Another program reads the file, left in rollback-journal mode, while it
    // is opened. A write then waits for that reader without holding the reads
    // of other threads (the requests'), and once the reader has gone the
    // file is switched to WAL and the write is stored.
    void fileReadByAnotherProgramWhenOpened()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        // Made in a thread of its own, whose connection goes with it: the
        // journal mode changes only on a file nobody else has open.
        std::unique_ptr<QThread> maker(QThread::create([&path] {
            FontDatabase made(path);
            made.fontTableGateway()->insert(fontRecords({makeFont("/a.ttf")}, insertMap()));
        }));
        maker->start();
        maker->wait();
        QCOMPARE(sqlite3(path, "PRAGMA journal_mode=DELETE"), QStringLiteral("delete"));
        orvtest::DatabaseHolder holder(path, 600000, orvtest::DatabaseHolder::Reading);
        QVERIFY(holder.isHeld());
        FontDatabase database(path);
        // With the reader still on the file the switch to WAL cannot happen, and opening must get
        // along without it.
        QCOMPARE(sqlite3(path, "PRAGMA journal_mode"), QStringLiteral("delete"));

        // Zero means that the writer has not started. The condition below tests it first, so the
        // wait channel is looked up only for a real thread id.
        std::atomic<long> writerThread{0};
        QList<QVariant> ids;
        std::thread writer([&] {
            writerThread = orvtest::kernelThreadId();
            ids = database.fontTableGateway()->insert(fontRecords({makeFont("/b.ttf")}, insertMap()));
        });
        // Waiting for the file: asleep in the kernel.
        ORV_TRY_VERIFY(writerThread != 0 && orvtest::waitChannel(writerThread) == "hrtimer_nanosleep");
        // Read on the thread that opened the file and on a new one.
        const int countHere = database.fontTableGateway()->count();
        int countThere = -1;
        std::thread reader([&] { countThere = database.fontTableGateway()->count(); });
        reader.join();
        // Sampled after both reads and before the release: false means that they finished while
        // the other program still held the file, and so did not wait for it as the write does.
        const bool releasedBeforeReads = holder.isReleased();
        holder.release();
        writer.join();
        // The results are checked after both joins, because a failing QVERIFY returns from the
        // test, and destroying a std::thread that is still joinable ends the process.
        QVERIFY(!releasedBeforeReads);
        QCOMPARE(countHere, 1);
        QCOMPARE(countThere, 1);
        QCOMPARE(ids.size(), 1);
        QVERIFY2(ids.first().isValid(), "the write failed: a read waited for it until its busy time ran out");
        QCOMPARE(database.fontTableGateway()->count(), 2);
        QCOMPARE(sqlite3(path, "PRAGMA journal_mode"), QStringLiteral("wal"));
    }

    void unrelatedFileIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.db"));
        sqlite3(path, "CREATE TABLE x(a)");
        { FontDatabase database(path); }
        // Just the foreign table may be listed: opening must not add the font tables to a file
        // that belongs to something else.
        QCOMPARE(sqlite3(path, "SELECT name FROM sqlite_master WHERE type='table'"), QStringLiteral("x"));
    }

    void halfCreatedFileIsRepaired()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        { FontDatabase database(path); }
        sqlite3(path, QStringLiteral("DROP TABLE %1").arg(scrambleSqlString("feature")));
        FontDatabase database(path);
        // The dropped table is back beside the one that stayed. SQLite's own sequence table is
        // left out, since AUTOINCREMENT brings it along.
        QCOMPARE(sqlite3(path, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name <> 'sqlite_sequence'"), QStringLiteral("2"));
        QCOMPARE(database.featureTableGateway()->count(), 0);
    }

    void failedCreationLeavesNoTable()
    {
        // A foreign table under the feature table's name makes the index
        // statement fail after the font table was made; nothing may remain.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vez.db"));
        sqlite3(path, QStringLiteral("CREATE TABLE %1 (a)").arg(scrambleSqlString("feature")));
        LogCapture log;
        FontDatabase database(path);
        QVERIFY(log.contains(QStringLiteral("E_1_Failed to execute the SQL!!!")));
        // No filter on the type here: a font table, an index or sqlite_sequence left over from the
        // failed creation would each raise the count above the one foreign table.
        QCOMPARE(sqlite3(path, "SELECT count(*) FROM sqlite_master"), QStringLiteral("1"));
        // Counting answers 0 even though the font table does not exist.
        QCOMPARE(database.fontTableGateway()->count(), 0);
    }
};

ORV_REGISTER_TEST(TestFontDatabase)
#include "tst_fontdatabase.moc"

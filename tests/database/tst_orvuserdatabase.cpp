/*
 * Checks OrvUserDatabase against real SQLite files: creating and migrating them, the operations on
 * fonts, notes, families and groups, the signals these send, and their behaviour on failures,
 * locked files and many threads. A typical test changes the file through OrvUserDatabase and reads
 * the tables back through RawDb, a separate plain SQL connection, so that a value held in memory
 * cannot pass for a stored one. The migration and repair tests go the other way and prepare the
 * file with RawDb before the database opens it. init() gives each test a fresh directory, so tests
 * share no rows and can run in any order.
 */
#include "orvtest.h"
#include "testwait.h"

#include "databaseholder.h"
#include "orvuserdatabase.h"
#include "testmount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtConcurrent>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using FontHash = OrvUserDatabase::FontHash;

namespace {

// A font hash of the real shape: 40 hex digits of a SHA-1 and the face index.
FontHash hashOf(int n)
{
    // The same number gives the same hash, so a test can name a font again without keeping the
    // string. Forty digits and "00" for the first face make 42 characters, the width of the
    // filehash column.
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Sha1).toHex())
        + QStringLiteral("00");
}

// A connection of the test's own, to build and inspect files with plain SQL.
class RawDb
{
public:
    // Qt finds connections by name across the process. The random name keeps two RawDb objects,
    // and the connections of the database under test, from replacing one another.
    explicit RawDb(const QString &path)
        : m_name(QStringLiteral("raw-") + QUuid::createUuid().toString())
    {
        // The handle stays local to the constructor. Kept as a member, it would still be in use
        // when the destructor removes the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }

    ~RawDb()
    {
        // The false argument fetches the connection without opening it again. The temporary handle
        // is gone at the end of this statement, as removeDatabase() requires.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString &statement)
    {
        // Prints the failing statement with its error, since the QVERIFY around a call shows no
        // more than that the result was false.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool ok = query.exec(statement);
        if (!ok)
            qWarning() << query.lastError().text() << statement;
        return ok;
    }

    QVariantList column(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        QVariantList values;
        if (!query.exec(statement))
            qWarning() << query.lastError().text() << statement;
        // After a failed statement next() returns false, so the caller gets an empty list and a
        // warning in the log.
        while (query.next())
            values.append(query.value(0));
        return values;
    }

    // Takes the first column of the first row. Without a row this is an invalid QVariant, which
    // reads as 0 or as an empty string.
    QVariant value(const QString &statement) { return column(statement).value(0); }

private:
    QString m_name;
};

// The tables of an older format: no hidden flag before 4, no user-defined
// family before 5, and a trigger and an index that format 6 dropped.
QStringList oldSchema(int version, bool withInsertTrigger = true)
{
    // The order of the entries matters to failedMigrationIsReportedAndRetried(), which takes the
    // font table by its index 1 and drops the last two entries. Version 3 gets neither optional
    // font column, version 4 gets hidden, version 5 gets both.
    QStringList script = {
        "CREATE TABLE 'belongs_to' ('id_font' INTEGER NOT NULL ,'id_group' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_group'))",
        QStringLiteral("CREATE TABLE 'font' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,'ranking' INTEGER ,"
                       "'id_note' INTEGER ,'filehash' CHAR(42) NOT NULL UNIQUE %1%2)")
            .arg(version >= 4 ? ",`hidden` BOOL DEFAULT FALSE " : "",
                 version >= 5 ? ",`id_user_defined_family` INTEGER DEFAULT 0" : ""),
        "CREATE TABLE 'group' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,'name' CHAR(64) ,'id_parent' INTEGER)",
        "CREATE TABLE 'note' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,'text' CHAR(4096))",
        "CREATE TABLE 'project' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,'name' CHAR(64) NOT NULL ,'filename' CHAR(1024) NOT NULL )",
        "CREATE TABLE 'tag' ('id' INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,'text' CHAR(64) NOT NULL )",
        "CREATE TABLE 'tagged_with' ('id_font' INTEGER NOT NULL ,'id_tag' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_tag'))",
        "CREATE TABLE 'used_in' ('id_font' INTEGER NOT NULL ,'id_project' INTEGER NOT NULL ,PRIMARY KEY ('id_font', 'id_project'))",
        "CREATE TABLE 'properties' ('last_sync' DATETIME PRIMARY KEY NOT NULL )",
        "CREATE TRIGGER on_delete_group AFTER DELETE ON `group`\nBEGIN\n DELETE FROM belongs_to WHERE id_group=old.id;\nEND",
        "CREATE INDEX index_id_orig_font ON font (id_note)",
    };
    // Comes after the font table and the index in the script, because SQLite refuses a trigger on
    // a table that does not exist.
    if (withInsertTrigger)
        script << "CREATE TRIGGER on_insert_font AFTER INSERT ON font\nBEGIN\n UPDATE font SET ranking = ranking WHERE id = new.id;\nEND";
    if (version >= 5)
        script << "CREATE TABLE `user_defined_family`\n(`id` INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE ,`family_name` VARCHAR)";
    return script;
}

QStringList names(RawDb &raw, const QString &type)
{
    // Sorted by name, so that callers can compare with a literal list. The table list includes
    // sqlite_sequence, which SQLite creates itself for AUTOINCREMENT columns.
    QStringList result;
    const QVariantList values = raw.column(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = '%1' ORDER BY name").arg(type));
    for (const QVariant &value : values)
        result.append(value.toString());
    return result;
}

// For results whose order the test does not want to depend on.
QSet<FontHash> toSet(const QList<FontHash> &list)
{
    return QSet<FontHash>(list.cbegin(), list.cend());
}

} // namespace

class TestOrvUserDatabase : public QObject
{
    Q_OBJECT

private:
    // Replacing the pointer in init() destroys the previous QTemporaryDir, which removes the files
    // of the test before.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;

    // Opens whatever lies at m_path and creates the file if there is none, so the migration tests
    // use it on files they prepared. A failed open is only logged; the object is returned all the
    // same and the test's own checks then fail.
    std::unique_ptr<OrvUserDatabase> openNew()
    {
        auto db = std::make_unique<OrvUserDatabase>();
        if (!db->open(m_path))
            qWarning() << "open failed";
        return db;
    }

private slots:
    // Qt Test calls this before each test function, and for a data-driven one before each row, so
    // every old version is migrated in a directory of its own.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("user.db"));
    }

    void newFileHasTheCurrentFormat()
    {
        {
            OrvUserDatabase db;
            // Before open() the version is -1, which keeps "no file" apart from version 0, the
            // value of a file that never had one set.
            QCOMPARE(db.userVersion(), -1);
            QVERIFY(db.open(m_path));
            QCOMPARE(db.userVersion(), 6);
            QVERIFY(db.addFont(hashOf(1), 0, 0, false) > 0);
        }
        RawDb raw(m_path);
        QCOMPARE(raw.value("PRAGMA user_version").toInt(), 6);
        QCOMPARE(raw.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        QCOMPARE(names(raw, "table"),
                 QStringList({"belongs_to", "font", "group", "note", "project", "properties",
                              "sqlite_sequence", "tag", "tagged_with", "used_in", "user_defined_family"}));
        // A new file has five delete triggers. A migrated one keeps just on_delete_group, as
        // migratesOlderVersions() checks, so code must not count on the other four being there.
        QCOMPARE(names(raw, "trigger"),
                 QStringList({"on_delete_font", "on_delete_group", "on_delete_project",
                              "on_delete_tag", "on_delete_used_in"}));
        // The stored text is the statement as written, without its ";".
        QCOMPARE(raw.value("SELECT sql FROM sqlite_master WHERE name = 'user_defined_family'").toString(),
                 QStringLiteral("CREATE TABLE `user_defined_family`\n(`id` INTEGER PRIMARY KEY  AUTOINCREMENT  NOT NULL  UNIQUE ,`family_name` VARCHAR)"));
        // In SQL, joining with || gives NULL as soon as one part is NULL. The text "0,0,0,0" thus
        // proves that the four columns hold zeros and that none was left NULL.
        QCOMPARE(raw.column("SELECT ranking || ',' || id_note || ',' || hidden || ',' || id_user_defined_family FROM font"),
                 QVariantList({QStringLiteral("0,0,0,0")}));

        // A second opening creates and migrates nothing and keeps the rows.
        OrvUserDatabase again;
        QVERIFY(again.open(m_path));
        QCOMPARE(again.userVersion(), 6);
        QCOMPARE(again.ranking(hashOf(1)), 0);
    }

    void triggersKeepTheFileConsistent()
    {
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2);
        db->addFont(a, 0, 0, false);
        db->addFont(b, 0, 0, false);
        const int parent = db->addGroup("parent", 0);
        const int child = db->addGroup("child", parent);
        QVERIFY(db->addFontsToGroup({a, b}, parent));
        QVERIFY(db->addFontsToGroup({a}, child));
        db->setFontsNote({a}, "only a");

        QVERIFY(db->removeGroup(parent));
        // Zero groups, not one: removing the parent has taken its child along.
        QCOMPARE(db->groups({}, {}, {}, {}).size(), 0);

        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM belongs_to WHERE id_group = " + QString::number(parent)).toInt(), 0);
        // Deleting a font row, which no operation does, takes its note along.
        QVERIFY(raw.exec("DELETE FROM font WHERE filehash = '" + a + "'"));
        // The triggers are part of the file, so they also run for a delete made through this plain
        // connection. The note had no other font, and the count over the whole of belongs_to
        // covers the child group as well.
        QCOMPARE(raw.value("SELECT count(*) FROM note").toInt(), 0);
        QCOMPARE(raw.value("SELECT count(*) FROM belongs_to").toInt(), 0);
    }

    void foreignAndEmptyFiles()
    {
        // An empty file, as a failed creation leaves it, is created at the next open.
        {
            // Opening for writing and closing at once leaves a file of zero bytes.
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        {
            OrvUserDatabase db;
            QVERIFY(db.open(m_path));
            QCOMPARE(db.userVersion(), 6);
            QVERIFY(db.addGroup("works", 0) > 0);
        }

        // A file at version 0 with tables of its own is left alone.
        const QString foreign = m_dir->filePath("foreign.db");
        {
            RawDb raw(foreign);
            QVERIFY(raw.exec("CREATE TABLE x (a)"));
        }
        OrvUserDatabase db;
        // Opening succeeds, but the version stays 0 and no table is added. A zero version alone
        // therefore does not mean a new file: the database must also be without tables.
        QVERIFY(db.open(foreign));
        QCOMPARE(db.userVersion(), 0);
        RawDb raw(foreign);
        QCOMPARE(names(raw, "table"), QStringList({"x"}));
    }

    void migratesOlderVersions_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("withInsertTrigger");
        QTest::addColumn<QString>("extra");
        // For versions 1 to 3 oldSchema() returns the same tables, so these rows differ in the
        // stored version number alone.
        QTest::newRow("1") << 1 << true << QString();
        QTest::newRow("2") << 2 << true << QString();
        QTest::newRow("3") << 3 << true << QString();
        QTest::newRow("4") << 4 << true << QString();
        QTest::newRow("5") << 5 << true << QString();
        // The migration drops on_insert_font, so this row makes sure that a file which never had
        // the trigger still gets through. The row after it does the same for a column that is
        // already there.
        QTest::newRow("5 without on_insert_font") << 5 << false << QString();
        // Left half-way by a migration that was not undone as a whole.
        QTest::newRow("3 with hidden already added") << 3 << true
            << QStringLiteral("ALTER TABLE font ADD COLUMN `hidden` BOOL DEFAULT FALSE");
    }

    void migratesOlderVersions()
    {
        QFETCH(int, version);
        QFETCH(bool, withInsertTrigger);
        QFETCH(QString, extra);
        const FontHash a = hashOf(1), b = hashOf(2);
        {
            RawDb raw(m_path);
            for (const QString &statement : oldSchema(version, withInsertTrigger))
                QVERIFY(raw.exec(statement));
            if (!extra.isEmpty())
                QVERIFY(raw.exec(extra));
            QVERIFY(raw.exec("INSERT INTO note (id, text) VALUES (1, 'old note')"));
            // The table is new, so this font gets id 1 and the next one id 2. The membership row
            // below relies on that when it puts font 1 into group 7.
            QVERIFY(raw.exec("INSERT INTO font (ranking, id_note, filehash) VALUES (3, 1, '" + a + "')"));
            QVERIFY(raw.exec("INSERT INTO font (ranking, id_note, filehash) VALUES (0, 0, '" + b + "')"));
            QVERIFY(raw.exec("INSERT INTO `group` (id, name, id_parent) VALUES (7, 'Old group', 0)"));
            QVERIFY(raw.exec("INSERT INTO belongs_to (id_font, id_group) VALUES (1, 7)"));
            // Set last, after the tables and rows, because it is this number that tells open()
            // which steps to run.
            QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        }

        auto db = openNew();
        QCOMPARE(db->userVersion(), 6);
        QCOMPARE(db->ranking(a), 3);
        QCOMPARE(db->note(a), QStringLiteral("old note"));
        // The row was written without a hidden value, so the answer comes from the default of the
        // column.
        QCOMPARE(db->isFontHidden(a), false);
        QCOMPARE(db->fontHashes({7}, {}, {}, {}), QList<FontHash>({a}));
        const OrvUserDatabase::GroupInfo info = db->group(7);
        QCOMPARE(info.name, QStringLiteral("Old group"));
        QCOMPARE(info.fontCount, 1);

        // What the newer versions added is usable at once.
        QVERIFY(db->setFontHidden(b, true));
        QVERIFY(db->isFontHidden(b));
        QVERIFY(db->setFontUserDefinedFamily(b, "Family B") > 0);
        QCOMPARE(db->userDefinedFamily(b), QStringLiteral("Family B"));

        RawDb raw(m_path);
        // The insert trigger is gone and the migration added none of the other delete triggers a
        // new file has.
        QCOMPARE(names(raw, "trigger"), QStringList({"on_delete_group"}));
        QVERIFY(!names(raw, "index").contains("index_id_orig_font"));
        // SQLite reports a default as the text of its expression, hence the strings "FALSE" and
        // "0". For the older rows the migration wrote these defaults, for the newer ones
        // oldSchema() did, and both must read the same.
        QCOMPARE(raw.value("SELECT dflt_value FROM pragma_table_info('font') WHERE name = 'hidden'").toString(),
                 QStringLiteral("FALSE"));
        QCOMPARE(raw.value("SELECT dflt_value FROM pragma_table_info('font') WHERE name = 'id_user_defined_family'").toString(),
                 QStringLiteral("0"));
    }

    void failedMigrationIsReportedAndRetried()
    {
        {
            RawDb raw(m_path);
            QStringList script = oldSchema(3);
            script.removeAt(1); // no font table: adding the hidden column fails
            script.removeLast(); // the index and the trigger need the font table
            script.removeLast();
            for (const QString &statement : script)
                QVERIFY(raw.exec(statement));
            QVERIFY(raw.exec("PRAGMA user_version = 3"));
        }
        {
            OrvUserDatabase db;
            QVERIFY(!db.open(m_path));
            // The version is still the old one, so the next open starts the migration again.
            QCOMPARE(db.userVersion(), 3);
            // The failure locks nothing away: what the old file holds stays
            // usable, also after a statement that fails on the missing table.
            QVERIFY(db.addGroup("still works", 0) > 0);
            // Empty although a group was just stored: this is the statement that fails without the
            // font table. Both groups turn up further down, once the table exists and the
            // migration has run.
            QCOMPARE(db.groups({}, {}, {}, {}).size(), 0);
            QVERIFY(db.addGroup("second", 0) > 0);
        }
        {
            RawDb raw(m_path);
            // Entry 1 is the font table, the one thing the migration was missing. The stored
            // version is still 3, so the next open tries again.
            QVERIFY(raw.exec(oldSchema(3).at(1)));
        }
        OrvUserDatabase db;
        QVERIFY(db.open(m_path));
        QCOMPARE(db.userVersion(), 6);
        QCOMPARE(db.groups({}, {}, {}, {"still works"}).size(), 1);
        QCOMPARE(db.groups({}, {}, {}, {}).size(), 2);
    }

    void fontRows()
    {
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2);

        QCOMPARE(db->ranking(a), -1); // asked before the row exists; cached
        const int id = db->addFont(a, 0, 0, false);
        QVERIFY(id > 0);
        // A second addFont() for a known hash returns the existing id and ignores the values 5, 9
        // and true; the checks below would show a changed ranking or hidden flag.
        QCOMPARE(db->addFont(a, 5, 9, true), id);
        // The row holds ranking 0 by now, but the answer read before it existed is still the one
        // returned. setRanking() replaces it.
        QCOMPARE(db->ranking(a), -1);
        QVERIFY(db->setRanking(a, 4));
        QCOMPARE(db->ranking(a), 4);
        QCOMPARE(db->isFontHidden(a), false);

        QVERIFY(!db->updateFont(QString(), -1, -1, -1));
        // A value of -1 leaves its field as it is: this call sets the hidden flag, and the ranking
        // of 4 survives.
        QVERIFY(db->updateFont(a, -1, -1, 1));
        QCOMPARE(db->ranking(a), 4);
        QVERIFY(db->isFontHidden(a));

        db->addFont(b, 2, 0, false);
        QSignalSpy hidden(db.get(), &OrvUserDatabase::fontHiddenChanged);
        // One signal per font, in the order of the list. Font b was not hidden before either, so
        // the signal reports the call and not a change of value.
        QVERIFY(db->setFontsHidden({a, b}, false));
        QCOMPARE(hidden.size(), 2);
        QCOMPARE(hidden.at(0).at(0).toString(), a);
        QCOMPARE(hidden.at(1).at(0).toString(), b);
        QCOMPARE(hidden.at(1).at(1).toBool(), false);
        QVERIFY(db->setFontHidden(b, true));
        QCOMPARE(hidden.size(), 3);
        QVERIFY(!db->isFontHidden(a));
        QVERIFY(db->isFontHidden(b));

        QVERIFY(db->updateFonts({a, b}, 1, -1, -1));
        QCOMPARE(db->ranking(a), 1);
        QCOMPARE(db->ranking(b), 1);
        // An empty list and a call with -1 in every field have nothing to store. Both return false
        // instead of reporting success.
        QVERIFY(!db->updateFonts({}, 1, -1, -1));
        QVERIFY(!db->updateFonts({a}, -1, -1, -1));

        // Another object on the file sees the stored values.
        OrvUserDatabase other;
        // A second object has not seen the earlier calls, so its answers have to come from the
        // file.
        QVERIFY(other.open(m_path));
        QCOMPARE(other.ranking(b), 1);
        QVERIFY(other.isFontHidden(b));
    }

    void notes()
    {
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2), c = hashOf(3);
        for (const FontHash &hash : {a, b, c})
            db->addFont(hash, 0, 0, false);
        // Quotes, a semicolon, a comment sign and text outside Latin-1 must come back unchanged,
        // which they do only if the text is never pasted into a statement.
        const QString text = QStringLiteral("It's \"bold\" – 字体, Grüße; DROP TABLE note; --");

        QSignalSpy changed(db.get(), &OrvUserDatabase::noteChanged);
        const int first = db->setFontsNote({c}, text);
        QVERIFY(first > 0);
        // Fonts with the same text share one note row, so the second call returns the id of the
        // first. Each call sends one signal that carries its whole list of fonts.
        QCOMPARE(db->setFontsNote({a, b}, text), first);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<QList<FontHash>>(), QList<FontHash>({a, b}));
        QCOMPARE(db->note(a), text);
        QCOMPARE(db->notes({a, b, c}), QStringList({text, text, text}));
        QCOMPARE(db->noteId(text), first);

        // This call sends noteChanged twice, which takes the count from 2 to 4. Font b keeps the
        // old text: font a was moved to another note, and the shared row was not edited.
        QVERIFY(db->updateFontNote(a, "other"));
        QCOMPARE(changed.size(), 4);
        QCOMPARE(db->note(a), QStringLiteral("other"));
        QCOMPARE(db->note(b), text);

        // One signal for the three fonts. Once no font uses them, the shared note and "other" are
        // both deleted, and id_note goes back to 0 rather than NULL.
        QVERIFY(db->removeFontsNote({a, b, c}));
        QCOMPARE(changed.size(), 5);
        QCOMPARE(db->note(b), QString());
        QCOMPARE(db->noteId(text), 0);
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM note").toInt(), 0);
        QCOMPARE(raw.column("SELECT DISTINCT id_note FROM font"), QVariantList({0}));
    }

    void userDefinedFamilies()
    {
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2), c = hashOf(3);
        for (const FontHash &hash : {a, b, c})
            db->addFont(hash, 0, 0, false);
        const QString quoted = QStringLiteral("Mc'Family \"Ünïcode\" 字体");

        const int id = db->setFontUserDefinedFamily(a, quoted);
        QVERIFY(id > 0);
        // A known family name reuses its row, so both fonts point to the same id.
        QCOMPARE(db->setFontsUserDefinedFamily({b}, quoted), id);
        QCOMPARE(db->userDefinedFamilyId(quoted), id);
        QCOMPARE(db->userDefinedFamily(a), quoted);
        QCOMPARE(db->userDefinedFamily(c), QString());
        // The result has no repeats: a and b share a family and give one entry. With an empty list
        // the fonts are not restricted, and c, which has no family, adds an empty string that
        // sorts first.
        QCOMPARE(db->userDefinedFamilies({a, b}), QStringList({quoted}));
        QCOMPARE(db->userDefinedFamilies({}), QStringList({QString(), quoted}));

        QVERIFY(db->updateFontUserDefinedFamily(b, "Alpha"));
        QCOMPARE(db->userDefinedFamily(b), QStringLiteral("Alpha"));
        QCOMPARE(db->userDefinedFamilies({a, b}), QStringList({"Alpha", quoted}));
        // The fourth list filters by family id. Font b has moved to "Alpha", so a alone is left;
        // together with a group both conditions must hold, and an id that no family has gives an
        // empty result.
        QCOMPARE(db->fontHashes({}, {}, {}, {id}), QList<FontHash>({a}));
        const int group = db->addGroup("g", 0);
        QVERIFY(db->addFontsToGroup({a, b, c}, group));
        QCOMPARE(db->fontHashes({group}, {}, {}, {id}), QList<FontHash>({a}));
        QCOMPARE(db->fontHashes({group}, {}, {}, {id + 100}), QList<FontHash>());
    }

    // A batch whose commit fails on a full disk is undone, values read inside
    // it included: its retry stores the family instead of finding it set.
    void retryAfterAFailedCommitStoresTheFamily()
    {
        const QString disk = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        // One mebibyte: enough for the new database and quickly filled. Where mounting is not
        // possible the test is skipped.
        orvtest::TestMount mount = orvtest::TestMount::tmpfs(disk, qint64(1) << 20);
        if (!mount.isMounted())
            QSKIP(qPrintable(mount.skipReason()));
        const QString path = disk + QStringLiteral("/user.db");
        const FontHash a = hashOf(1);
        // The thread only records its results here. QVERIFY returns from the function it stands
        // in, so inside the lambda it would end the lambda and not the test; the checks follow
        // after the wait.
        bool opened = false, filled = false, firstStored = true, unfilled = false, retryStored = false;
        QString familyBetween, familyAfter;
        // In a thread of its own: its connections close when it ends, so
        // that the disk can be unmounted.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            OrvUserDatabase db;
            opened = db.open(path);
            // The scanner's batch, with one face twice (the same file in two
            // folders): the second reads what the first wrote.
            const auto batch = [&db, &a] {
                return db.writeBatch([&db, &a] {
                    // The first pass stores the family, the second reads it back as set and writes
                    // nothing. If that value outlived the rollback, the retry would also find the
                    // family set, skip the write and report success with nothing stored.
                    for (int i = 0; i < 2; ++i) {
                        if (db.addFont(a, 0, 0, false) <= 0
                            || (db.userDefinedFamily(a).isEmpty() && db.setFontUserDefinedFamily(a, "Family") <= 0))
                            return false;
                    }
                    return true;
                });
            };
            // The file is opened and its tables are created before the disk is filled, so the
            // failure falls on the batch and not on the opening.
            filled = mount.fill();
            firstStored = batch();
            unfilled = mount.unfill();
            familyBetween = db.userDefinedFamily(a);
            retryStored = batch();
            familyAfter = db.userDefinedFamily(a);
        }));
        thread->start();
        thread->wait();
        QVERIFY(opened && filled && unfilled);
        QVERIFY(!firstStored);
        // The family read inside the batch must not remain visible after the rollback.
        QCOMPARE(familyBetween, QString());
        QVERIFY(retryStored);
        QCOMPARE(familyAfter, QStringLiteral("Family"));
        {
            // The braces close this connection before the mount goes out of scope, since an open
            // file would keep the disk busy.
            RawDb raw(path);
            QCOMPARE(raw.value("SELECT family_name FROM font JOIN user_defined_family"
                               " ON font.id_user_defined_family = user_defined_family.id")
                         .toString(),
                     QStringLiteral("Family"));
        }
    }

    void groups()
    {
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2), c = hashOf(3);
        for (const FontHash &hash : {a, b, c})
            db->addFont(hash, 0, 0, false);

        QSignalSpy added(db.get(), &OrvUserDatabase::groupAdded);
        QSignalSpy renamed(db.get(), &OrvUserDatabase::groupRenamed);
        QSignalSpy cleared(db.get(), &OrvUserDatabase::groupCleared);
        QSignalSpy removed(db.get(), &OrvUserDatabase::groupRemoved);
        QSignalSpy members(db.get(), &OrvUserDatabase::fontGroupsChanged);

        const QString odd = QStringLiteral("Bob's \"fonts\" – Ünïcode 字体");
        // Blanks around a name are trimmed before it is stored, while the quotes and other
        // characters inside stay.
        const int g1 = db->addGroup(QStringLiteral("  ") + odd + QStringLiteral(" "), 0);
        const int g2 = db->addGroup("Second", 0);
        QVERIFY(g1 > 0 && g2 > g1);
        QCOMPARE(added.size(), 2);
        QCOMPARE(added.at(0).at(0).toInt(), g1);
        QCOMPARE(db->group(g1).name, odd);
        // An unknown id gives an info whose id is 0, which no stored group has.
        QCOMPARE(db->group(12345).id, 0);

        QVERIFY(db->addFontsToGroup({a, b}, g1));
        QVERIFY(db->addFontToGroup(c, g2, true));
        // The last argument decides whether fontGroupsChanged is sent. Three calls add members,
        // but this one is silent, so two signals are counted.
        QVERIFY(db->addFontToGroup(a, g2, false));
        QCOMPARE(members.size(), 2);
        QCOMPARE(members.at(0).at(0).value<QList<FontHash>>(), QList<FontHash>({a, b}));
        QCOMPARE(members.at(0).at(1).toInt(), g1);

        // Names are bound: quotes match exactly and cannot change the statement.
        QCOMPARE(db->groups({}, {}, {}, {odd}).size(), 1);
        QCOMPARE(db->groups({}, {}, {}, {"x') OR 1=1 OR ('"}).size(), 0);
        QCOMPARE(db->groups({}, {}, {}, {}).size(), 2);

        // With hashes, each group counts only those fonts.
        QList<OrvUserDatabase::GroupInfo> withA = db->groups({}, {}, {a}, {});
        // Font a is in both groups, so both are listed, each with a count of 1 although two fonts
        // are in each. Font b is in g1 alone, so the query for it returns one group.
        QCOMPARE(withA.size(), 2);
        for (const auto &info : withA)
            QCOMPARE(info.fontCount, 1);
        QCOMPARE(db->groups({}, {}, {b}, {}).size(), 1);
        QCOMPARE(db->group(g1).fontCount, 2);

        // Groups in the first list are joined: g1 or g2 gives all three fonts. The second list
        // narrows the result: of a and b in g1, a alone is also in g2. Without any list every font
        // is returned.
        QCOMPARE(toSet(db->fontHashes({g1, g2}, {}, {}, {})), QSet<FontHash>({a, b, c}));
        QCOMPARE(toSet(db->fontHashes({g1}, {g2}, {}, {})), QSet<FontHash>({a}));
        QCOMPARE(db->fontHashes({}, {}, {}, {}).size(), 3);

        // An empty name together with -1 leaves nothing to change and is refused. The two calls
        // that follow each change something, and both send groupRenamed, even the one that passes
        // no name.
        QVERIFY(!db->updateGroup(g2, QString(), -1));
        QVERIFY(db->updateGroup(g2, " Renamed ", -1));
        QCOMPARE(db->group(g2).name, QStringLiteral("Renamed"));
        QVERIFY(db->updateGroup(g2, QString(), 0));
        QCOMPARE(renamed.size(), 2);

        QVERIFY(db->removeFontsFromGroup({a}, g1));
        QVERIFY(db->removeFontFromGroup(b, g1, true));
        QCOMPARE(members.size(), 4);
        QCOMPARE(db->group(g1).fontCount, 0);

        // Clearing takes the fonts out but keeps the group, which can still be asked for its
        // count. Removing deletes it, and g1 is the one left.
        QVERIFY(db->clearGroup(g2));
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(db->group(g2).fontCount, 0);
        QVERIFY(db->removeGroup(g2));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(db->groups({}, {}, {}, {}).size(), 1);
    }

    void failuresStayWithTheirOperation()
    {
        auto db = openNew();
        // No font has an empty hash: its membership cannot be stored.
        const FontHash a = hashOf(1), b = hashOf(2), unknown;
        db->addFont(a, 0, 0, false);
        db->addFont(b, 0, 0, false);
        const int group = db->addGroup("g", 0);

        // A failure inside a batch rolls the batch back and sends nothing.
        QSignalSpy members(db.get(), &OrvUserDatabase::fontGroupsChanged);
        // Font a stands before the hash that cannot be stored, so its membership has to be undone
        // again: a count of 0 shows that no part of the batch stayed.
        QVERIFY(!db->addFontsToGroup({a, unknown, b}, group));
        QCOMPARE(members.size(), 0);
        QCOMPARE(db->group(group).fontCount, 0);

        // A failure outside any batch concerns that statement alone.
        QVERIFY(!db->addFontToGroup(unknown, group, true));
        QCOMPARE(members.size(), 0);
        // A later write succeeds, so neither failure left a transaction open or the object in a
        // failed state.
        QVERIFY(db->setRanking(a, 2));
        QCOMPARE(db->ranking(a), 2);

        QVERIFY(db->addFontsToGroup({a, b}, group));
        QCOMPARE(members.size(), 1);
        QCOMPARE(db->group(group).fontCount, 2);
    }

    // Another program holds the file for writing a while: each write waits
    // for it, is stored and answered done after it let go, whether it reads
    // before it writes (a shared note or family row, the scanner's rows) or
    // not.
    void writesWaitForAnotherProgram_data()
    {
        QTest::addColumn<QString>("write");
        // The row name is also the value that selects the write in the test. A new name needs a
        // branch in the chain of writes there, or done stays false, and one in the chain of
        // checks, or nothing is compared.
        for (const char *write : {"note", "note of several fonts", "family name", "membership", "hidden flag",
                                  "ranking", "new group", "scanner's rows"})
            QTest::newRow(write) << QString::fromLatin1(write);
    }

    void writesWaitForAnotherProgram()
    {
        QFETCH(QString, write);
        auto db = openNew();
        const FontHash a = hashOf(1), b = hashOf(2), fresh = hashOf(3);
        db->addFont(a, 0, 0, false);
        db->addFont(b, 0, 0, false);
        const int group = db->addGroup("g", 0);
        // Read once, as the service reads them before it writes.
        db->note(a);
        db->userDefinedFamily(fresh);

        // The write below starts while the file is held. Checking isReleased() after it shows that
        // the write came back once the holder had let go, not before.
        orvtest::DatabaseHolder holder(m_path, 1500);
        QVERIFY(holder.isHeld());
        bool done = false;
        if (write == QLatin1String("note"))
            done = db->updateFontNote(a, QStringLiteral("kept"));
        else if (write == QLatin1String("note of several fonts"))
            done = db->setFontsNote({a, b}, QStringLiteral("kept")) > 0;
        else if (write == QLatin1String("family name"))
            done = db->setFontUserDefinedFamily(a, QStringLiteral("Kept")) > 0;
        else if (write == QLatin1String("membership"))
            done = db->addFontsToGroup({a, b}, group);
        else if (write == QLatin1String("hidden flag"))
            done = db->setFontsHidden({a, b}, true);
        else if (write == QLatin1String("ranking"))
            done = db->setRanking(a, 4);
        else if (write == QLatin1String("new group"))
            done = db->addGroup(QStringLiteral("kept"), 0) > 0;
        else if (write == QLatin1String("scanner's rows"))
            done = db->writeBatch([&db, &fresh] {
                return db->addFont(fresh, 0, 0, false) > 0 && db->userDefinedFamily(fresh).isEmpty()
                    && db->setFontUserDefinedFamily(fresh, QStringLiteral("Kept")) > 0;
            });
        QVERIFY(done);
        QVERIFY(holder.isReleased());

        RawDb raw(m_path);
        // Reads through the separate connection, so the comparison sees what was committed to the
        // file. The expected count of groups is 2 because "g" was made before the file was held.
        const auto stored = [&raw](const QString &statement) { return raw.value(statement).toString(); };
        // Covers both note rows. group_concat joins the texts with a comma, so two fonts sharing
        // one note give "kept,kept".
        if (write.startsWith(QLatin1String("note")))
            QCOMPARE(stored("SELECT group_concat(text) FROM font JOIN note ON note.id = id_note"),
                     write == QLatin1String("note") ? QStringLiteral("kept") : QStringLiteral("kept,kept"));
        else if (write == QLatin1String("family name") || write == QLatin1String("scanner's rows"))
            QCOMPARE(stored("SELECT group_concat(family_name) FROM font JOIN user_defined_family "
                            "ON user_defined_family.id = id_user_defined_family"),
                     QStringLiteral("Kept"));
        else if (write == QLatin1String("membership"))
            QCOMPARE(stored("SELECT count(*) FROM belongs_to"), QStringLiteral("2"));
        else if (write == QLatin1String("hidden flag"))
            QCOMPARE(stored("SELECT count(*) FROM font WHERE hidden"), QStringLiteral("2"));
        else if (write == QLatin1String("ranking"))
            QCOMPARE(stored("SELECT ranking FROM font WHERE ranking = 4"), QStringLiteral("4"));
        else if (write == QLatin1String("new group"))
            QCOMPARE(stored("SELECT count(*) FROM `group`"), QStringLiteral("2"));
    }

    // Another program reads the file, left in rollback-journal mode, while it
    // is opened. A write then waits for that reader without holding a read of
    // another thread (the window's, the requests'), and the first write after
    // the reader has gone switches the file to WAL and is stored.
    void fileReadByAnotherProgramWhenOpened()
    {
        // Made in a thread of its own, whose connection goes with it: the
        // journal mode changes only on a file nobody else has open.
        std::unique_ptr<QThread> maker(QThread::create([this] { openNew()->addFont(hashOf(1), 0, 0, false); }));
        maker->start();
        maker->wait();
        QCOMPARE(RawDb(m_path).value("PRAGMA journal_mode=DELETE").toString(), QStringLiteral("delete"));
        // The long time keeps the reader in place until release() is called below, so the test
        // does not depend on how fast it runs.
        orvtest::DatabaseHolder holder(m_path, 600000, orvtest::DatabaseHolder::Reading);
        QVERIFY(holder.isHeld());
        OrvUserDatabase db;
        QVERIFY(db.open(m_path));
        // With the reader on the file the switch to WAL was not possible, yet open() succeeded.
        // The mode is left for a later write to change.
        QCOMPARE(RawDb(m_path).value("PRAGMA journal_mode").toString(), QStringLiteral("delete"));

        // Atomic because the main thread polls it while the writer is running. The plain flag
        // below it is read after join() and needs no such care.
        std::atomic<long> writerThread{0};
        bool stored = false;
        std::thread writer([&] {
            writerThread = orvtest::kernelThreadId();
            stored = db.setFontHidden(hashOf(1), true);
        });
        // Waiting for the file: asleep in the kernel.
        ORV_TRY_VERIFY(writerThread != 0 && orvtest::waitChannel(writerThread) == "hrtimer_nanosleep");
        // Both reads run while the writer is waiting. Their results are checked after join(),
        // because leaving the function with a thread still joinable would end the program.
        const QList<OrvUserDatabase::GroupInfo> groups = db.groups({}, {}, {}, {});
        const bool hidden = db.isFontHidden(hashOf(1));
        holder.release();
        writer.join();
        QVERIFY(groups.isEmpty());
        // The write had not been committed when this was read, so the old value is the right
        // answer. The same question further down must give true.
        QVERIFY(!hidden);
        QVERIFY2(stored, "the write failed: a read waited for it until its busy time ran out");
        QVERIFY(db.isFontHidden(hashOf(1)));
        RawDb raw(m_path);
        QCOMPARE(raw.value("PRAGMA journal_mode").toString(), QStringLiteral("wal"));
        QCOMPARE(raw.value("SELECT hidden FROM font").toInt(), 1);
    }

    void membershipsNeedTheGroupNotTheFontRow()
    {
        // A library written by another program has fonts without a row here:
        // their membership gives them one, as hiding does. A group that does
        // not exist gets no member.
        auto db = openNew();
        const FontHash stranger = hashOf(5), known = hashOf(6);
        db->addFont(known, 0, 0, false);
        const int group = db->addGroup("g", 0);
        QSignalSpy members(db.get(), &OrvUserDatabase::fontGroupsChanged);
        QVERIFY(db->addFontToGroup(stranger, group, true));
        QCOMPARE(members.size(), 1);
        // Two fonts, one of them without a row, but a single signal: together with the call before
        // that makes the 2 checked below.
        QVERIFY(db->addFontsToGroup({hashOf(7), known}, group));
        QCOMPARE(toSet(db->fontHashes({group}, {}, {}, {})), QSet<FontHash>({stranger, hashOf(7), known}));
        QCOMPARE(db->isFontHidden(stranger), false);

        // One group was made in this file, so the next id belongs to none. Both calls must fail
        // and send nothing, and the table keeps its three rows.
        QVERIFY(!db->addFontToGroup(known, group + 1, true));
        QVERIFY(!db->addFontsToGroup({known}, group + 1));
        QCOMPARE(members.size(), 2);
        RawDb raw(m_path);
        QCOMPARE(raw.value("SELECT count(*) FROM belongs_to").toInt(), 3);
        QCOMPARE(raw.value("SELECT count(*) FROM belongs_to WHERE id_group <> " + QString::number(group)).toInt(), 0);
    }

    void orphanMembershipsGoWhenOpened()
    {
        const FontHash a = hashOf(1), b = hashOf(2);
        int group = 0;
        {
            auto db = openNew();
            db->addFont(a, 0, 0, false);
            db->addFont(b, 0, 0, false);
            group = db->addGroup("kept", 0);
            QVERIFY(db->addFontsToGroup({a, b}, group));
        }
        {
            // Rows of a group and of a font that are gone, as older builds left them.
            RawDb raw(m_path);
            // Font 1 exists but the group does not; in the next row the group exists but the font
            // does not. Both halves of a membership are covered.
            QVERIFY(raw.exec("INSERT INTO belongs_to (id_font, id_group) VALUES (1, 999999)"));
            QVERIFY(raw.exec("INSERT INTO belongs_to (id_font, id_group) VALUES (424242, " + QString::number(group)
                             + ")"));
        }
        auto db = openNew();
        RawDb raw(m_path);
        // Four rows went in and the two real ones remain. The file already had the current
        // version, so this cleaning belongs to every opening and is not a migration step.
        QCOMPARE(raw.value("SELECT count(*) FROM belongs_to").toInt(), 2);
        QCOMPARE(toSet(db->fontHashes({group}, {}, {}, {})), QSet<FontHash>({a, b}));
    }

    void signalsTravelQueued()
    {
        auto db = openNew();
        const FontHash a = hashOf(1);
        db->addFont(a, 0, 0, false);
        const int group = db->addGroup("g", 0);

        QThread receiverThread;
        QObject receiver;
        // The receiver lives in another thread than the one that emits, so Qt queues the signals
        // and copies their arguments. An argument type that Qt could not copy would never arrive.
        receiver.moveToThread(&receiverThread);
        receiverThread.start();
        QList<FontHash> fromGroups, fromNotes;
        QString hiddenHash;
        // Each handler stores its value first and releases afterwards. Three permits, one for each
        // operation, therefore mean that the three values are in place.
        QSemaphore delivered;
        connect(db.get(), &OrvUserDatabase::fontGroupsChanged, &receiver,
                [&](QList<FontHash> list, int) { fromGroups = list; delivered.release(); });
        connect(db.get(), &OrvUserDatabase::noteChanged, &receiver,
                [&](QList<FontHash> list) { fromNotes = list; delivered.release(); });
        connect(db.get(), &OrvUserDatabase::fontHiddenChanged, &receiver,
                [&](FontHash hash, bool) { hiddenHash = hash; delivered.release(); });

        QVERIFY(db->addFontsToGroup({a}, group));
        QVERIFY(db->setFontsNote({a}, "n") > 0);
        QVERIFY(db->setFontHidden(a, true));
        QVERIFY(delivered.tryAcquire(3, orvtest::HangMs));
        // The thread is stopped before the values are compared and before the receiver, which is
        // declared after it, is destroyed.
        receiverThread.quit();
        receiverThread.wait();
        QCOMPARE(fromGroups, QList<FontHash>({a}));
        QCOMPARE(fromNotes, QList<FontHash>({a}));
        QCOMPARE(hiddenHash, a);
    }

    void operationsFromManyThreads()
    {
        auto db = openNew();
        const int group = db->addGroup("shared", 0);
        const int threads = 8;
        const int perThread = 40;

        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back(QThread::create([&db, group, t, perThread] {
                for (int i = 0; i < perThread; ++i) {
                    // With 40 fonts per thread the ranges cannot meet: thread 3 uses the numbers
                    // 3000 to 3039, and the pool below starts at 100000. So each thread works on
                    // fonts of its own, while the group and the family rows are shared.
                    const FontHash hash = hashOf(t * 1000 + i);
                    db->addFont(hash, 0, 0, false);
                    // All eight threads ask for the same five names at about the same time. The
                    // count at the end shows that each name still got one row.
                    db->setFontUserDefinedFamily(hash, QStringLiteral("Family %1").arg(i % 5));
                    db->addFontsToGroup({hash}, group);
                    db->setRanking(hash, t + 1);
                    db->updateFontNote(hash, QStringLiteral("note %1").arg(t));
                    db->ranking(hash);
                    db->note(hash);
                }
            }));
            workers.back()->start();
        }
        // The pool's threads read and write as well.
        const QList<int> indexes = [] { QList<int> l; for (int i = 0; i < 64; ++i) l << i; return l; }();
        // Blocks this thread until the 64 calls are done, while the eight workers are still
        // writing.
        QtConcurrent::blockingMap(indexes, [&db](int i) {
            const FontHash hash = hashOf(100000 + i);
            db->addFont(hash, 0, 0, false);
            db->setFontHidden(hash, true);
            db->isFontHidden(hash);
        });
        for (auto &worker : workers)
            QVERIFY(worker->wait(orvtest::HangMs));

        // Eight threads with 40 fonts each make 320 members. The pool's 64 fonts join no group, so
        // they appear in the next count, 384, but not in this one.
        QCOMPARE(db->group(group).fontCount, threads * perThread);
        QCOMPARE(db->fontHashes({}, {}, {}, {}).size(), threads * perThread + 64);
        for (int t = 0; t < threads; ++t) {
            // A sample of each thread's fonts: 0, 13, 26 and 39, which belong to the families 0,
            // 3, 1 and 4.
            for (int i = 0; i < perThread; i += 13) {
                const FontHash hash = hashOf(t * 1000 + i);
                QCOMPARE(db->ranking(hash), t + 1);
                QCOMPARE(db->note(hash), QStringLiteral("note %1").arg(t));
                QCOMPARE(db->userDefinedFamily(hash), QStringLiteral("Family %1").arg(i % 5));
            }
        }
        // Results read on a pool thread are the stored ones.
        const bool hiddenOnPool = QtConcurrent::run([&db] { return db->isFontHidden(hashOf(100005)); }).result();
        QVERIFY(hiddenOnPool);
        RawDb raw(m_path);
        // Each thread wrote one text for its 40 fonts, so eight shared rows are expected. The
        // pool's fonts have neither note nor family, and they are the only hidden ones.
        QCOMPARE(raw.value("SELECT count(*) FROM note").toInt(), threads);
        QCOMPARE(raw.value("SELECT count(*) FROM user_defined_family").toInt(), 5);
        QCOMPARE(raw.value("SELECT count(*) FROM font WHERE hidden").toInt(), 64);
    }
};

ORV_REGISTER_TEST(TestOrvUserDatabase)

#include "tst_orvuserdatabase.moc"

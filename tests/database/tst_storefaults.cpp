#include "orvtest.h"

#include "cachedfontrepositorystrategy.h"
#include "databaseconnectionfactory.h"
#include "fakefontmanagerstrategy.h"
#include "featuretestdata.h"
#include "fontdbfixture.h"
#include "forwardingstore.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "racingstore.h"
#include "recordlistfontfactory.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scramblers.h"
#include "searchcriteria.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sqlite3.h>

using SqliteHandle = ::sqlite3;

using namespace fontdbtest;

namespace {

StaticFontPtr namedFont(const QString &fileName, const QString &family, const QString &fileHash = QString())
{
    StaticFontPtr font = makeFont(fileName);
    font->setFamilyName(family);
    font->setFileHash(fileHash.isEmpty() ? QStringLiteral("hash of ") + fileName : fileHash);
    return font;
}

// A trigger that makes every statement of one kind on a table fail.
bool refuse(const QString &path, const QString &table, const QString &kind)
{
    bool ok = false;
    fontdbtest::sqlite3(path, QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                      .arg(kind, scrambleSqlString(table)), &ok);
    return ok;
}

// A store around another that runs a hook once its removal has returned,
// where the repository has not yet done its own bookkeeping.
class AfterRemoveStore : public ForwardingStore
{
public:
    using ForwardingStore::ForwardingStore;

    bool removeFonts(QList<StaticFontPtr> fonts) override
    {
        const bool ok = m_inner->removeFonts(fonts);
        std::function<void()> once;
        std::swap(once, afterRemove);
        if (once)
            once();
        return ok;
    }
    bool removeFont(StaticFontPtr font) override { return removeFonts({font}); }

    std::function<void()> afterRemove;
};

// Interrupts the statements of one connection after a number of steps.
int interruptAfter(void *steps)
{
    int &left = *static_cast<int *>(steps);
    return --left < 0 ? 1 : 0;
}

SqliteHandle *handleOf(const QSqlDatabase &db)
{
    return *static_cast<SqliteHandle *const *>(db.driver()->handle().data());
}

QString fontHashFor(int i)
{
    return QStringLiteral("%1").arg(i, 42, 16, QLatin1Char('0'));
}

} // namespace

class TestStoreFaults : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const char *name) const
    {
        return m_dir.filePath(QStringLiteral("%1-%2.db").arg(QLatin1String(name), QTest::currentTestFunction()));
    }

private slots:
    void initTestCase() { FakeFontManagerStrategy::install(); }
    void cleanupTestCase() { FakeFontManagerStrategy::install(); }

    // An update whose database write is overtaken by the removal of its font
    // and an add that takes the font's id over: the newcomer keeps its row
    // and its place in the store.
    void updateRacingRemovalAndAdd()
    {
        auto inner = QSharedPointer<RacingStore>::create();
        inner->addFonts({namedFont("/f/a.ttf", "A"), namedFont("/f/x.ttf", "X")});
        CachedFontRepositoryStrategy store(inner);
        const StaticFontPtr x = store.font(2);
        x->setFamilyName(QStringLiteral("X changed"));
        const StaticFontPtr y = namedFont("/f/y.ttf", "Y");
        OtherThread other;
        inner->atUpdate = [&] {
            other.start([&] {
                store.removeFont(x);
                store.addFont(y);
            });
        };
        store.updateFont(x, {QStringLiteral("familyName")});
        QVERIFY(other.finish());

        QVERIFY(y->id() > 0);
        QCOMPARE(store.font(y->id()), y);
        QCOMPARE(inner->row(y->id()).familyName, QStringLiteral("Y"));
        QCOMPARE(store.fontCount(), 2);
        QCOMPARE(inner->fontCount(), 2);
    }

    // A removal whose cache change is overtaken by an add that takes the
    // removed font's id: the newcomer stays in the store.
    void removalRacingAddThatTakesTheId()
    {
        auto inner = QSharedPointer<RacingStore>::create();
        inner->addFonts({namedFont("/f/a.ttf", "A"), namedFont("/f/x.ttf", "X")});
        CachedFontRepositoryStrategy store(inner);
        const StaticFontPtr x = store.font(2);
        const StaticFontPtr y = namedFont("/f/y.ttf", "Y");
        OtherThread other;
        inner->afterRemove = [&] { other.start([&] { store.addFont(y); }); };
        QVERIFY(store.removeFont(x));
        QVERIFY(other.finish());

        QVERIFY(y->id() > 0);
        QVERIFY(inner->contains(y->id()));
        QCOMPARE(store.font(y->id()), y);
        QCOMPARE(store.fontCount(), inner->fontCount());
    }

    // Every kind of user data is stored for a font that has no user.db row
    // yet (an add whose user.db part failed, a user.db made anew).
    void userDataForFontWithoutRow_data()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("note") << QStringLiteral("userNote");
        QTest::newRow("ranking") << QStringLiteral("userRanking");
        QTest::newRow("hidden") << QStringLiteral("isHidden");
        QTest::newRow("family") << QStringLiteral("userDefinedFamilyName");
        QTest::newRow("all") << QString();
    }

    void userDataForFontWithoutRow()
    {
        QFETCH(QString, property);
        const QString userPath = path("user");
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        const FontRepositoryStrategyPtr cached(
            new CachedFontRepositoryStrategy(QSharedPointer<RelationalFontRepositoryStrategy>::create(database)));
        const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
        QVERIFY(userDatabase->open(userPath));
        OrvFontRepository repository(cached, userDatabase);
        const StaticFontPtr font = namedFont("/f/a.ttf", "A");
        QVERIFY(repository.addFonts({font}).value(0) > 0); // no user.db row made

        font->setUserNote(QStringLiteral("for the poster"));
        font->setUserRanking(4);
        font->setHidden(true);
        font->setUserDefinedFamilyName(QStringLiteral("Posters"));
        const QStringList names = property.isEmpty() ? QStringList() : QStringList{property};
        QVERIFY(repository.updateFonts({font}, names));
        QVERIFY(repository.updateFont(font, names));

        OrvUserDatabase reread;
        QVERIFY(reread.open(userPath));
        const QString hash = font->fontHash();
        const bool all = property.isEmpty();
        if (all || property == QLatin1String("userNote"))
            QCOMPARE(reread.note(hash), QStringLiteral("for the poster"));
        if (all || property == QLatin1String("userRanking"))
            QCOMPARE(reread.ranking(hash), 4);
        if (all || property == QLatin1String("isHidden"))
            QVERIFY(reread.isFontHidden(hash));
        if (all || property == QLatin1String("userDefinedFamilyName"))
            QCOMPARE(reread.userDefinedFamily(hash), QStringLiteral("Posters"));
        // The row is the one a new font gets, with the value written.
        QCOMPARE(fontdbtest::sqlite3(userPath, "SELECT count(*) FROM font"), QStringLiteral("1"));
    }

    // A refused user.db write is still reported, and the count of rows
    // touched is what decides.
    void userDataWriteRefusedIsReported()
    {
        const QString userPath = path("user");
        OrvUserDatabase userDatabase;
        QVERIFY(userDatabase.open(userPath));
        QVERIFY(userDatabase.setRanking(fontHashFor(1), 3));
        fontdbtest::sqlite3(userPath, "CREATE TRIGGER refuse BEFORE UPDATE ON font BEGIN SELECT RAISE(IGNORE); END;");
        QVERIFY(!userDatabase.setRanking(fontHashFor(1), 5));
        QVERIFY(!userDatabase.updateFonts({fontHashFor(1), fontHashFor(2)}, 2, -1, -1));
        OrvUserDatabase reread;
        QVERIFY(reread.open(userPath));
        QCOMPARE(reread.ranking(fontHashFor(1)), 3);
        QCOMPARE(reread.ranking(fontHashFor(2)), -1); // its new row went with the refused batch
    }

    // Replacing a font's vectors keeps the old ones when the new row cannot
    // be written.
    void failedFeatureReplacementKeepsOldVectors()
    {
        const QString vez = path("vez");
        auto database = QSharedPointer<FontDatabase>::create(vez);
        RelationalFontRepositoryStrategy fonts(database);
        RelationalFeatureRepositoryStrategy features(database);
        const StaticFontPtr font = namedFont("/f/a.ttf", "A");
        QVERIFY(fonts.addFont(font) > 0);
        QVERIFY(features.addFeature(featuretest::oneCharacterFeatures(font->id(), 1)));
        QVERIFY(refuse(vez, QStringLiteral("feature"), QStringLiteral("INSERT")));

        QVERIFY(!features.addFeature(featuretest::oneCharacterFeatures(font->id(), 2)));
        const FontFeaturesPtr kept = features.features(font->id());
        QVERIFY(kept);
        QCOMPARE(kept->features('a'), featuretest::vector(1).toVector());
    }

    // A font added over vectors left under its new id is stored only when
    // those vectors can be cleared, in the same transaction.
    void leftoverVectorsAreClearedWithTheAdd()
    {
        const QString vez = path("vez");
        auto database = QSharedPointer<FontDatabase>::create(vez);
        RelationalFontRepositoryStrategy fonts(database);
        RelationalFeatureRepositoryStrategy features(database);
        QVERIFY(fonts.addFont(namedFont("/f/a.ttf", "A")) == 1);
        // Another program left vectors under the id the next font gets.
        QVERIFY(features.addFeature(featuretest::oneCharacterFeatures(2, 7)));
        QVERIFY(refuse(vez, QStringLiteral("feature"), QStringLiteral("DELETE")));

        const StaticFontPtr newcomer = namedFont("/f/b.ttf", "B");
        const int id = fonts.addFont(newcomer);
        QVERIFY(id == 0 || !features.contains(id));
        QCOMPARE(id, 0);
        QCOMPARE(fonts.fontCount(), 1);
        QCOMPARE(newcomer->id(), 0);
    }

    // The duplicate entry of a removed font goes, also when another font was
    // added before the repository's bookkeeping of the removal ran.
    void duplicateEntryOfRemovedFontGoes()
    {
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        auto cached = FontRepositoryStrategyPtr(
            new CachedFontRepositoryStrategy(QSharedPointer<RelationalFontRepositoryStrategy>::create(database)));
        auto hooked = QSharedPointer<AfterRemoveStore>::create(cached);
        OrvFontRepository repository(hooked, nullptr);
        const StaticFontPtr a = namedFont("/f/a.ttf", "A", QStringLiteral("hash-a"));
        const StaticFontPtr x = namedFont("/f/x.ttf", "X", QStringLiteral("hash-x"));
        repository.addFonts({a, x});

        const StaticFontPtr y = namedFont("/f/y.ttf", "Y", QStringLiteral("hash-y"));
        OtherThread other;
        hooked->afterRemove = [&] { other.start([&] { repository.addFonts({y}); }); };
        QVERIFY(repository.removeFont(x));
        QVERIFY(other.finish());

        // A copy of x's file arrives: it has no duplicate in the library.
        const StaticFontPtr copy = namedFont("/g/x.ttf", "X", QStringLiteral("hash-x"));
        QVERIFY(repository.addFonts({copy}).value(0) > 0);
        QCOMPARE(repository.font(copy->id())->duplicateCount(), 0);
        QCOMPARE(repository.font(y->id())->duplicateCount(), 0);
    }

    // A record read from a select of some columns leaves the others empty.
    void unfetchedColumnsReadEmpty()
    {
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        RelationalFontRepositoryStrategy fonts(database);
        QVERIFY(fonts.addFont(namedFont("/f/a.ttf", "Family A")) > 0);
        const RecordList<Column> rows =
            database->fontTableGateway()->select({FontDatabase::file_name, FontDatabase::face_index});
        QCOMPARE(rows.rowCount(), 1);
        rows.cursor->row = 0;
        QVERIFY(!rows.cursor->value(FontDatabase::face_name).isValid());
        QVERIFY(!rows.cursor->value(FontDatabase::id).isValid());
        const StaticFontPtr font = RecordListFontFactory::instance()->createFont(*rows.cursor);
        QCOMPARE(font->fileName(), QStringLiteral("/f/a.ttf"));
        QCOMPARE(font->familyName(), QString());
        QCOMPARE(font->id(), 0);
        QCOMPARE(font->fullName(), QString());
    }

    // A read that the database breaks off part-way is a failed read, and the
    // cached store does not open with part of the library.
    void readFailingPartWayIsReported()
    {
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        QList<StaticFontPtr> library;
        for (int i = 0; i < 300; ++i)
            library.append(namedFont(QStringLiteral("/f/%1.ttf").arg(i), QStringLiteral("Family %1").arg(i)));
        relational->addFonts(library);

        SqliteHandle *handle = handleOf(database->database());
        int steps = 0;
        // The break comes part-way: some rows have been read by then.
        steps = 60;
        sqlite3_progress_handler(handle, 100, interruptAfter, &steps);
        {
            QSqlQuery raw(database->database());
            int rows = 0;
            QVERIFY(raw.exec(QStringLiteral("SELECT * FROM ") + scrambleSqlString("font")));
            while (raw.next())
                ++rows;
            QVERIFY2(rows > 0 && rows < 300, qPrintable(QString::number(rows)));
        }

        steps = 60;
        QList<StaticFontPtr> read;
        QVERIFY(!relational->loadFonts(&read));
        steps = 60;
        CachedFontRepositoryStrategy cached(relational);
        QVERIFY(!cached.isLoaded());
        QCOMPARE(cached.fontCount(), 0);
        QCOMPARE(cached.addFont(namedFont("/f/new.ttf", "New")), 0); // no writes into half a library

        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        QVERIFY(cached.load());
        QVERIFY(cached.isLoaded());
        QCOMPARE(cached.fontCount(), 300);
    }

    // A batch update with one font removed meanwhile writes the others and
    // names the one it skipped.
    void batchUpdateSkipsRemovedFont()
    {
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        const FontRepositoryStrategyPtr cached(new CachedFontRepositoryStrategy(relational));
        OrvFontRepository repository(cached, nullptr);
        const QList<StaticFontPtr> fonts = {namedFont("/f/a.ttf", "A"), namedFont("/f/b.ttf", "B"),
                                            namedFont("/f/c.ttf", "C")};
        repository.addFonts(fonts);
        QVERIFY(repository.removeFont(fonts.at(1)));
        for (const StaticFontPtr &font : fonts)
            font->setFamilyName(font->familyName() + QStringLiteral(" changed"));

        QSignalSpy changed(&repository, &OrvFontRepository::fontsChanged);
        QList<StaticFontPtr> skipped;
        QVERIFY(repository.updateStoredFonts(fonts, {QStringLiteral("familyName")}, &skipped));
        QCOMPARE(skipped, QList<StaticFontPtr>{fonts.at(1)});
        QCOMPARE(relational->font(fonts.at(0)->id())->familyName(), QStringLiteral("A changed"));
        QCOMPARE(relational->font(fonts.at(2)->id())->familyName(), QStringLiteral("C changed"));
        QVERIFY(!relational->contains(fonts.at(1)->id()));
        QCOMPARE(changed.count(), 1);
        QList<int> announced = changed.at(0).at(0).value<QList<int>>();
        std::sort(announced.begin(), announced.end());
        QCOMPARE(announced, (QList<int>{fonts.at(0)->id(), fonts.at(2)->id()}));

        // The plain form writes the same and answers that not all were.
        fonts.at(0)->setFamilyName(QStringLiteral("A again"));
        QVERIFY(!repository.updateFonts(fonts, {QStringLiteral("familyName")}));
        QCOMPARE(relational->font(fonts.at(0)->id())->familyName(), QStringLiteral("A again"));
        QVERIFY(!cached->contains(fonts.at(1)->id()));
    }

    // Lists longer than SQLite's limit of values per statement: removing
    // fonts and hiding, noting and reading them.
    void listsPastTheStatementLimit()
    {
        const int count = 33000;
        auto database = QSharedPointer<FontDatabase>::create(path("vez"));
        RelationalFontRepositoryStrategy fonts(database);
        PropertyMap fileNameOnly{{FontDatabase::file_name, QStringLiteral("fileName")}};
        QList<StaticFontPtr> library;
        for (int i = 0; i < count; ++i) {
            StaticFontPtr font(new vez::StaticFont);
            font->setFileName(QStringLiteral("/f/%1.ttf").arg(i));
            library.append(font);
        }
        const QList<QVariant> ids = database->fontTableGateway()->insert(fontRecords(library, fileNameOnly));
        QCOMPARE(ids.size(), count);
        for (int i = 0; i < count; ++i)
            library.at(i)->setId(ids.at(i).toInt());
        QCOMPARE(fonts.fontCount(), count);
        QList<int> allIds;
        for (const QVariant &id : ids)
            allIds.append(id.toInt());
        const SearchCriteriaPtr byIds = SearchCriteria::createAnd();
        byIds->addChild(SearchCriteria::createIn(QStringLiteral("id"), QVariant::fromValue(allIds)));
        byIds->addChild(SearchCriteria::createNotEqual(QStringLiteral("id"), 0));
        QCOMPARE(fonts.findMatchingFontIds(byIds).size(), count);
        QVERIFY(fonts.removeFonts(library.mid(0, count - 1)));
        QCOMPARE(fonts.fontCount(), 1);

        OrvUserDatabase userDatabase;
        QVERIFY(userDatabase.open(path("user")));
        QList<OrvUserDatabase::FontHash> hashes;
        for (int i = 0; i < count; ++i)
            hashes.append(fontHashFor(i));
        QVERIFY(userDatabase.setFontsHidden(hashes, true));
        QVERIFY(userDatabase.setFontsNote(hashes, QStringLiteral("many")) > 0);
        QCOMPARE(userDatabase.notes(hashes).size(), count);
        QCOMPARE(userDatabase.userDefinedFamilies(hashes).size(), 1);
        QVERIFY(userDatabase.removeFontsNote(hashes));
        const int group = userDatabase.addGroup(QStringLiteral("All of them"), 0);
        QVERIFY(userDatabase.addFontsToGroup(hashes, group));
        const QList<OrvUserDatabase::GroupInfo> groups = userDatabase.groups({}, {}, hashes, {});
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups.first().fontCount, count);
        OrvUserDatabase reread;
        QVERIFY(reread.open(path("user")));
        QVERIFY(reread.isFontHidden(hashes.first()));
        QVERIFY(reread.isFontHidden(hashes.last()));
        QCOMPARE(reread.note(hashes.last()), QString());
        QCOMPARE(fontdbtest::sqlite3(path("user"), "SELECT count(*) FROM font WHERE hidden = 1"), QString::number(count));
    }

    // A font database of the earlier kind (the key of a removed newest font
    // was handed out again) keeps every row and id and never hands an id
    // out twice, also after a restart.
    void earlierDatabaseMigratesInPlace()
    {
        const QString vez = path("vez");
        makeEarlierDatabase(vez);
        {
            LogCapture log;
            auto database = QSharedPointer<FontDatabase>::create(vez);
            QVERIFY(!log.contains(QStringLiteral("E_1_")));
            RelationalFontRepositoryStrategy fonts(database);
            RelationalFeatureRepositoryStrategy features(database);
            QList<int> ids = fonts.allFontIds();
            std::sort(ids.begin(), ids.end());
            QCOMPARE(ids, (QList<int>{1, 2, 4, 7}));
            QCOMPARE(fonts.font(4)->fileName(), QStringLiteral("/f/4.ttf"));
            QCOMPARE(fonts.font(7)->familyName(), QStringLiteral("Family 7"));
            QCOMPARE(fonts.font(7)->faceIndex(), 7);
            QCOMPARE(features.featureCount(), 2);
            QVERIFY(fontdbtest::sqlite3(vez, "SELECT sql FROM sqlite_master WHERE name = '" + scrambleSqlString("font") + "'")
                        .contains(QStringLiteral("AUTOINCREMENT")));
            QCOMPARE(fontdbtest::sqlite3(vez, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), QStringLiteral("2"));
            QCOMPARE(fontdbtest::sqlite3(vez, "PRAGMA integrity_check"), QStringLiteral("ok"));

            // Vectors were left under id 9: ids go on past them.
            QVERIFY(fonts.removeFont(fonts.font(7)));
            QCOMPARE(fonts.addFont(namedFont("/f/new1.ttf", "New 1")), 10);
            QVERIFY(fonts.removeFont(fonts.font(10)));
        }
        // Restarted: the removed newest id stays used.
        LogCapture log;
        auto database = QSharedPointer<FontDatabase>::create(vez);
        QVERIFY(!log.contains(QStringLiteral("Executing:")));
        RelationalFontRepositoryStrategy fonts(database);
        QCOMPARE(fonts.addFont(namedFont("/f/new2.ttf", "New 2")), 11);
        QCOMPARE(fonts.fontCount(), 4);
    }

    // A migration that fails half-way leaves the file as it was, still
    // usable, and runs at the next open.
    void failedMigrationLeavesTheFileAsItWas()
    {
        const QString vez = path("vez");
        makeEarlierDatabase(vez);
        // A table in the way of the rebuilt one makes the copy fail.
        fontdbtest::sqlite3(vez, QStringLiteral("CREATE TABLE %1 (a)").arg(scrambleSqlString("font_rebuilt")));
        const QString before = fontdbtest::sqlite3(vez, "SELECT group_concat(sql, ';') FROM sqlite_master");
        {
            LogCapture log;
            auto database = QSharedPointer<FontDatabase>::create(vez);
            QVERIFY(log.contains(QStringLiteral("E_1_Cannot migrate")));
            QCOMPARE(fontdbtest::sqlite3(vez, "SELECT group_concat(sql, ';') FROM sqlite_master"), before);
            RelationalFontRepositoryStrategy fonts(database);
            QCOMPARE(fonts.fontCount(), 4);
        }
        fontdbtest::sqlite3(vez, QStringLiteral("DROP TABLE %1").arg(scrambleSqlString("font_rebuilt")));
        auto database = QSharedPointer<FontDatabase>::create(vez);
        RelationalFontRepositoryStrategy fonts(database);
        QCOMPARE(fonts.fontCount(), 4);
        QCOMPARE(fonts.addFont(namedFont("/f/new.ttf", "New")), 10);
    }

private:
    // Tables as the earlier font database made them, fonts 1, 2, 4 and 7
    // (3, 5 and 6 were removed) and vectors of font 2 and of a font 9 that
    // is gone.
    static void makeEarlierDatabase(const QString &file)
    {
        const QStringList statements = FontDatabase::schemaStatements(QStringLiteral("QSQLITE"), nullptr);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("earlier"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        {
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            for (QString statement : statements) {
                statement.remove(QStringLiteral(" AUTOINCREMENT"));
                QVERIFY2(query.exec(scrambleSqlString(statement)), qPrintable(query.lastError().text()));
            }
            QVERIFY(query.prepare(scrambleSqlString(QStringLiteral(
                "INSERT INTO font (id, file_name, face_name, filehash, face_index) VALUES (?, ?, ?, ?, ?)"))));
            for (int id : {1, 2, 4, 7}) {
                query.addBindValue(id);
                query.addBindValue(scrambleValueString(QStringLiteral("/f/%1.ttf").arg(id)));
                query.addBindValue(scrambleValueString(QStringLiteral("Family %1").arg(id)));
                query.addBindValue(scrambleValueString(fontHashFor(id)));
                query.addBindValue(id);
                QVERIFY(query.exec());
            }
            QVERIFY(query.prepare(scrambleSqlString(QStringLiteral(
                "INSERT INTO feature (font_id, character, featuredata) VALUES (?, 0, ?)"))));
            for (int id : {2, 9}) {
                query.addBindValue(id);
                query.addBindValue(QByteArray(245, '\1'));
                QVERIFY(query.exec());
            }
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
        QVERIFY(!fontdbtest::sqlite3(file, "SELECT sql FROM sqlite_master").contains(QStringLiteral("AUTOINCREMENT")));
    }
};

ORV_REGISTER_TEST(TestStoreFaults)
#include "tst_storefaults.moc"

/*
 * Exercises the relational font store against an SQLite database on disk: alone, beneath the
 * caching store, next to the feature store that shares its database, and from several threads.
 * Each test function works on its own database file, with a database handle and a store built just
 * before it and released just after. Many tests also reach into that file with plain SQL, either
 * to check what was really written or to plant triggers that make the store's own statements fail.
 * Failure tests then compare store, cache and features to see that a refused change left them in
 * step.
 */
#include "orvtest.h"
#include "testwait.h"

#include "cachedfontrepositorystrategy.h"
#include "featuretestdata.h"
#include "fontdbfixture.h"
#include "orvpaths.h"
#include "relationalfeaturerepositorystrategy.h"
#include "relationalfontrepositorystrategy.h"
#include "scramblers.h"
#include "searchcriteria.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

namespace {

// Table and column names stand in the database in scrambled form, so raw SQL in these tests has to
// name the table through this function and not as plain "font".
QString fontTable()
{
    return scrambleSqlString(QStringLiteral("font"));
}

// A trigger that makes every statement of one kind on table "font" fail.
bool refuse(const QString &path, const QString &kind)
{
    bool ok = false;
    // The trigger is part of the database file and stays in force until allow() drops it. SQLite
    // fires it once per affected row, so a statement that touches no row still succeeds. ABORT
    // undoes the failing statement but leaves an open transaction open.
    fontdbtest::sqlite3(path, QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                  .arg(kind, fontTable()), &ok);
    return ok;
}

// Undoes refuse() for the same kind. There is no IF EXISTS, so dropping a trigger that was never
// planted is an SQL error.
bool allow(const QString &path, const QString &kind)
{
    bool ok = false;
    fontdbtest::sqlite3(path, QStringLiteral("DROP TRIGGER refuse_%1;").arg(kind), &ok);
    return ok;
}

} // namespace

// Qt Test runs each private slot as a test of its own, with init() before it and cleanup() after
// it, even when the test fails. No rows or triggers carry over from one test to the next.
class TestRelationalFontStore : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last: the directory is deleted only after the members
    // that may hold a file in it open.
    QTemporaryDir m_dir;
    QString m_path;
    QSharedPointer<FontDatabase> m_database;
    QSharedPointer<RelationalFontRepositoryStrategy> m_store;

private slots:
    void init()
    {
        // The running test's name makes the file unique, for example vez-addAndRead.db, so ids
        // start at 1 in every test.
        m_path = m_dir.filePath(QStringLiteral("vez-%1.db").arg(QTest::currentTestFunction()));
        m_database.reset(new FontDatabase(m_path));
        m_store.reset(new RelationalFontRepositoryStrategy(m_database));
    }

    void cleanup()
    {
        // The store goes before the database it was built on, the reverse of the order in init().
        m_store.reset();
        m_database.reset();
    }

    void propertyMapCoversStoredColumns()
    {
        const auto &map = RelationalFontRepositoryStrategy::fontPropertyMap();
        // The exact size is pinned, so mapping a further column or dropping one means changing
        // this number too. The loop below then catches a misspelt property, for which
        // indexOfProperty() gives -1.
        QCOMPARE(map.size(), 52);
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            QVERIFY2(vez::StaticFont::staticMetaObject.indexOfProperty(qPrintable(it.value())) >= 0,
                     qPrintable(it.value()));
        // These columns exist in the database but must stay out of the property map.
        for (auto column : {FontDatabase::mono, FontDatabase::rating, FontDatabase::notes, FontDatabase::filter_bits})
            QVERIFY(!map.contains(column));
    }

    void addAndRead()
    {
        QVERIFY(m_store->addFonts({}).isEmpty());
        QCOMPARE(m_store->fontCount(), 0);

        QList<StaticFontPtr> fonts = {fontdbtest::makeFont("/f/A.ttf"), fontdbtest::makeFont("/f/B.ttf"),
                                      fontdbtest::makeFont("/f/C.ttf")};
        fonts[1]->setFoundry(QStringLiteral("Foundry B"));
        fonts[2]->setBold(true);
        fonts[2]->setSupportedSubsets({0, 3, 5});
        fonts[2]->setDateAdded(QDateTime::fromSecsSinceEpoch(1700000000));
        const QList<int> ids = m_store->addFonts(fonts);
        // Ids come back in the order of the fonts passed in, and the next check shows that they
        // are also written into those font objects.
        QCOMPARE(ids, (QList<int>{1, 2, 3}));
        QCOMPARE(fonts.at(2)->id(), 3);
        QCOMPARE(m_store->fontCount(), 3);
        QCOMPARE(fontdbtest::sqlite3(m_path, "SELECT count(*) FROM " + fontTable()), QStringLiteral("3"));

        const StaticFontPtr read = m_store->font(3);
        QVERIFY(read);
        QCOMPARE(read->fileName(), QStringLiteral("/f/C.ttf"));
        QCOMPARE(read->isBold(), true);
        QCOMPARE(read->supportedSubsets(), (QSet<int>{0, 3, 5}));
        QCOMPARE(read->dateAdded(), QDateTime::fromSecsSinceEpoch(1700000000));
        QCOMPARE(read->activityType(), -1);
        QCOMPARE(read->duplicateCount(), 0);
        QVERIFY(read->fileExists());

        QVERIFY(m_store->contains(2));
        QVERIFY(!m_store->contains(42));
        QVERIFY(!m_store->font(42));
        // The order of allFontIds() is not relied on, so the list is sorted before it is compared
        // with the ascending ids.
        QList<int> all = m_store->allFontIds();
        std::sort(all.begin(), all.end());
        QCOMPARE(all, ids);
        QCOMPARE(m_store->fonts().size(), 3);
        QStringList foundries = m_store->foundries();
        foundries.sort();
        // Fonts A and C have no foundry and share a single empty entry, which sorts first: three
        // fonts give two foundries.
        QCOMPARE(foundries, (QStringList{QString(), QStringLiteral("Foundry B")}));
        QCOMPARE(m_store->fullNamesForFile("/f/B.ttf").size(), 1);
        QVERIFY(m_store->fullNamesForFile("/f/b.ttf").isEmpty());
    }

    // A file name whose bytes are no UTF-8 holds surrogates, which SQLite's
    // text turns into other characters: it is stored whole, found by its
    // name, and told from a name that differs in one such byte. A name in
    // UTF-8 is stored as text, as always.
    void fileNamesInNoEncoding()
    {
        // Byte e9 opens a three-byte UTF-8 sequence, but a dot follows it, so the name is invalid
        // UTF-8. The third name below spells the same letter validly, as the two bytes c3 a9.
        const QString e9 = orv::fileNameText("/f/caf\xe9.ttf");
        const QString e8 = orv::fileNameText("/f/caf\xe8-\xff.ttf");
        const QString utf8 = QString::fromUtf8("/f/caf\xc3\xa9.ttf");
        const QList<int> ids = m_store->addFonts(
            {fontdbtest::makeFont(e9), fontdbtest::makeFont(e8), fontdbtest::makeFont(utf8)});
        QCOMPARE(ids.size(), 3);
        // Reopening the file makes the following reads come from what was stored, not from
        // anything the first store or connection still held.
        m_store.reset();
        m_database.reset(new FontDatabase(m_path));
        m_store.reset(new RelationalFontRepositoryStrategy(m_database));
        QCOMPARE(m_store->font(ids.at(0))->fileName(), e9);
        QCOMPARE(m_store->font(ids.at(1))->fileName(), e8);
        QCOMPARE(m_store->font(ids.at(2))->fileName(), utf8);
        QCOMPARE(m_store->fullNamesForFile(e9).size(), 1);
        QCOMPARE(m_store->fullNamesForFile(utf8).size(), 1);
        // SQLite never treats a blob and a text as equal, so a lookup by file name has to bind the
        // same type that the insert chose for that name. Ordering by rowid gives the rows in the
        // order they were added.
        QCOMPARE(fontdbtest::sqlite3(m_path, "SELECT typeof(" + scrambleSqlString(QStringLiteral("file_name")) + ") FROM "
                                                 + fontTable() + " ORDER BY rowid"),
                 QStringLiteral("blob\nblob\ntext"));
    }

    void refusedInsertGivesIdZero()
    {
        QVERIFY(refuse(m_path, "INSERT"));
        StaticFontPtr font = fontdbtest::makeFont("/f/A.ttf");
        // Id 0 stands for "not stored": real ids start at 1, and the font object must keep 0 as
        // well.
        QCOMPARE(m_store->addFont(font), 0);
        QCOMPARE(font->id(), 0);
        QCOMPARE(m_store->fontCount(), 0);
    }

    void updateWritesTheNamedColumns()
    {
        StaticFontPtr font = fontdbtest::makeFont("/f/A.ttf");
        font->setFoundry(QStringLiteral("Old"));
        m_store->addFont(font);

        // A second object is read from the store so that the first keeps the old family name for
        // the comparison below.
        StaticFontPtr changed = m_store->font(font->id());
        changed->setFamilyName(QStringLiteral("New Family"));
        changed->setFoundry(QStringLiteral("New"));
        changed->setUserNote(QStringLiteral("note"));
        // The changed object also carries a new family name and foundry, but only the named
        // property may reach the table.
        QVERIFY(m_store->updateFont(changed, {QStringLiteral("userNote")}));
        QCOMPARE(m_store->font(font->id())->familyName(), font->familyName());

        QVERIFY(m_store->updateFont(changed, {QStringLiteral("familyName"), QStringLiteral("userNote")}));
        QCOMPARE(m_store->font(font->id())->familyName(), QStringLiteral("New Family"));
        QCOMPARE(m_store->font(font->id())->foundry(), QStringLiteral("Old"));

        // An empty property list means all properties, so the foundry held back so far is written
        // now.
        QVERIFY(m_store->updateFonts({changed}, {}));
        QCOMPARE(m_store->font(font->id())->foundry(), QStringLiteral("New"));
    }

    void cachedStoreFollowsOnlyAcceptedChanges()
    {
        m_store->addFonts({fontdbtest::makeFont("/f/A.ttf"), fontdbtest::makeFont("/f/B.ttf")});
        CachedFontRepositoryStrategy cache(m_store);
        QCOMPARE(cache.fontCount(), 2);
        const StaticFontPtr original = cache.font(1);

        // Taken from the store and not from the cache, so that editing it cannot alter the object
        // the cache hands out.
        StaticFontPtr changed = m_store->font(1);
        changed->setFamilyName(QStringLiteral("Changed"));
        QVERIFY(refuse(m_path, "UPDATE"));
        QVERIFY(!cache.updateFont(changed, {QStringLiteral("familyName")}));
        // This compares the handles, not the fields: after a refused update the cache must still
        // give out the very same object.
        QCOMPARE(cache.font(1), original);
        QCOMPARE(m_store->font(1)->familyName(), original->familyName());

        QVERIFY(refuse(m_path, "DELETE"));
        QVERIFY(!cache.removeFont(original));
        QVERIFY(cache.contains(1));
        QCOMPARE(m_store->fontCount(), 2);

        QVERIFY(refuse(m_path, "INSERT"));
        StaticFontPtr added = fontdbtest::makeFont("/f/C.ttf");
        QCOMPARE(cache.addFont(added), 0);
        QCOMPARE(cache.fontCount(), 2);

        QVERIFY(allow(m_path, "UPDATE") && allow(m_path, "DELETE") && allow(m_path, "INSERT"));
        QVERIFY(cache.updateFont(changed, {QStringLiteral("familyName")}));
        QCOMPARE(cache.font(1)->familyName(), QStringLiteral("Changed"));
        QCOMPARE(m_store->font(1)->familyName(), QStringLiteral("Changed"));
        // With font 2 gone the highest stored id is 1, so numbering by "highest plus one" would
        // give 2 again. The add below expects 3, which also shows that the refused insert used up
        // no id.
        QVERIFY(cache.removeFont(cache.font(2)));
        QCOMPARE(m_store->fontCount(), 1);
        QCOMPARE(cache.addFont(added), 3); // the id of removed font 2 is not handed out again
        QCOMPARE(cache.font(3), added);
    }

    void faceIndexesOfACollection()
    {
        m_store->addFonts({fontdbtest::makeFont("/Fonts/Big Collection.TTC", 0),
                           fontdbtest::makeFont("/Fonts/Big Collection.TTC", 1),
                           fontdbtest::makeFont("/Fonts/Big Collection.TTC", 2),
                           fontdbtest::makeFont("/Fonts/other.ttf", 0),
                           fontdbtest::makeFont("/Fonts/Other.ttf", 0)});
        const QHash<QString, QList<int>> faces = m_store->faceIndexesByFileName();
        // Files whose names differ in letter case alone are two files.
        QCOMPARE(faces.size(), 3);
        // Compared without sorting, so ascending order of the face indexes is part of what is
        // checked.
        QCOMPARE(faces.value("/Fonts/Big Collection.TTC"), (QList<int>{0, 1, 2}));
        QCOMPARE(faces.value("/Fonts/other.ttf"), (QList<int>{0}));
        QCOMPARE(faces.value("/Fonts/Other.ttf"), (QList<int>{0}));
    }

    void removingAFontRemovesItsFeatures()
    {
        RelationalFeatureRepositoryStrategy features(m_database);
        QList<StaticFontPtr> fonts = {fontdbtest::makeFont("/f/A.ttf"), fontdbtest::makeFont("/f/B.ttf"),
                                      fontdbtest::makeFont("/f/C.ttf")};
        m_store->addFonts(fonts);
        QVERIFY(features.addFeatures({featuretest::oneCharacterFeatures(1, 1), featuretest::oneCharacterFeatures(2, 2),
                                      featuretest::oneCharacterFeatures(3, 3)}));
        QCOMPARE(features.featureCount(), 3);

        // The ids of removed fonts 2 and 3 are never handed out again.
        QVERIFY(m_store->removeFonts({fonts.at(1), fonts.at(2)}));
        QCOMPARE(features.featureCount(), 1);
        QVERIFY(!features.contains(2));
        QVERIFY(!features.contains(3));
        StaticFontPtr newcomer = fontdbtest::makeFont("/f/D.ttf");
        QCOMPARE(m_store->addFont(newcomer), 4);
        QVERIFY(!features.contains(4));

        // Vectors left behind under a coming id (written by another program)
        // are not inherited either.
        QVERIFY(features.addFeatures({featuretest::oneCharacterFeatures(5, 4)}));
        // The features stored just before carry font id 5 while no such font exists. Adding the
        // font that receives id 5 has to clear them, and must leave those of font 1 alone.
        QCOMPARE(m_store->addFont(fontdbtest::makeFont("/f/E.ttf")), 5);
        QVERIFY(!features.contains(5));
        QVERIFY(features.contains(1));

        QVERIFY(m_store->clear());
        QCOMPARE(m_store->fontCount(), 0);
        QCOMPARE(features.featureCount(), 0);
    }

    void refusedRemoveKeepsFeatures()
    {
        RelationalFeatureRepositoryStrategy features(m_database);
        StaticFontPtr font = fontdbtest::makeFont("/f/A.ttf");
        m_store->addFont(font);
        QVERIFY(features.addFeature(featuretest::oneCharacterFeatures(font->id(), 1)));
        // The trigger guards the font table only, so deleting the features alone would succeed.
        // Finding them afterwards shows that a refused font removal does not take them away.
        QVERIFY(refuse(m_path, "DELETE"));
        QVERIFY(!m_store->removeFont(font));
        QVERIFY(features.contains(font->id()));
        QVERIFY(m_store->contains(font->id()));
    }

    void searchCommand()
    {
        QList<StaticFontPtr> fonts;
        for (int i = 0; i < 10; ++i) {
            fonts.append(fontdbtest::makeFont(QStringLiteral("/f/%1.ttf").arg(i), i % 3));
            fonts.last()->setBold(i % 2);
        }
        m_store->addFonts(fonts);
        const SearchCriteriaPtr criteria = SearchCriteria::create();
        criteria->addChild(SearchCriteria::createEqual("isBold", true));
        criteria->addChild(SearchCriteria::createIn("faceIndex", QVariant::fromValue(QList<int>{0, 1})));
        QList<int> ids = m_store->findMatchingFontIds(criteria);
        std::sort(ids.begin(), ids.end());
        // Font i gets id i + 1, is bold when i is odd and has face index i % 3. The odd values 1,
        // 3, 5, 7, 9 have faces 1, 0, 2, 1, 0; only 5 drops out, which leaves ids 2, 4, 8 and 10.
        QCOMPARE(ids, (QList<int>{2, 4, 8, 10}));
        QCOMPARE(m_store->findMatchingFonts(criteria).size(), 4);

        // With false the command delivers fonts and leaves its id list empty.
        const FindMathingFontsCommandPtr command = m_store->createFindMatchingFontsCommand(criteria, false);
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(states.count(), 2);
        QCOMPARE(command->fonts().size(), 4);
        QVERIFY(command->fontIds().isEmpty());

        const FindMathingFontsCommandPtr canceled = m_store->createFindMatchingFontsCommand(criteria, true);
        QSignalSpy canceledStates(canceled.data(), &AbstractAsynchronousCommand::stateChanged);
        // Cancelling before the start must be final: start() adds no further state change, and
        // waitForFinished() still has to return.
        canceled->cancel();
        canceled->start();
        canceled->waitForFinished();
        QCOMPARE(canceled->state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(canceledStates.count(), 1);
        QVERIFY(canceled->fontIds().isEmpty());
    }

    void cachedChainFromManyThreads()
    {
        // Writers and searchers in pool threads, each on its own connection;
        // the cache must end equal to the table.
        CachedFontRepositoryStrategy cache(m_store);
        // Pool threads only count their failures; the test's own thread checks the total once they
        // are done.
        std::atomic<int> failures{0};
        QList<QFuture<void>> work;
        for (int writer = 0; writer < 4; ++writer) {
            work.append(QtConcurrent::run([&cache, &failures, writer] {
                for (int i = 0; i < 15; ++i) {
                    StaticFontPtr font = fontdbtest::makeFont(QStringLiteral("/w%1/%2.ttf").arg(writer).arg(i));
                    if (cache.addFont(font) <= 0)
                        ++failures;
                    // Each writer removes fonts 0, 3, 6, 9 and 12 of its 15 and keeps 10, so four
                    // writers leave 40. Both calls rely on the id that addFont() put into the
                    // font.
                    const bool ok = i % 3 == 0 ? cache.removeFont(font)
                                               : cache.updateFont(font, {QStringLiteral("foundry")});
                    if (!ok)
                        ++failures;
                }
            }));
        }
        for (int searcher = 0; searcher < 2; ++searcher) {
            work.append(QtConcurrent::run([&cache] {
                const SearchCriteriaPtr criteria = SearchCriteria::create();
                criteria->addChild(SearchCriteria::createEqual("format", QStringLiteral("ttf")));
                for (int i = 0; i < 30; ++i) {
                    // The results are dropped on purpose, since they depend on timing; these calls
                    // are here to read while the writers change the data.
                    cache.findMatchingFontIds(criteria);
                    cache.faceIndexesByFileName();
                    cache.foundries();
                }
            }));
        }
        // The tasks hold references to the local cache and counter, so all of them must end before
        // the values are read and before this function returns.
        for (QFuture<void> &future : work)
            future.waitForFinished();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(cache.fontCount(), 40);
        QCOMPARE(m_store->fontCount(), 40);
        QList<int> cached = cache.allFontIds();
        QList<int> stored = m_store->allFontIds();
        std::sort(cached.begin(), cached.end());
        std::sort(stored.begin(), stored.end());
        QCOMPARE(cached, stored);
    }

    void lastHandleDropsInAnotherThread()
    {
        QList<StaticFontPtr> fonts;
        for (int i = 0; i < 50; ++i)
            fonts.append(fontdbtest::makeFont(QStringLiteral("/f/%1.ttf").arg(i)));
        m_store->addFonts(fonts);
        // Repeated because the search may be at a different point each time the handle is dropped.
        for (int round = 0; round < 20; ++round) {
            FindMathingFontsCommandPtr command =
                m_store->createFindMatchingFontsCommand(SearchCriteria::create(), false);
            command->start();
            // Moving the handle into the lambda empties the local one, so this function keeps no
            // reference and the reset happens in the new thread. The lambda is mutable because
            // reset() changes its captured handle.
            QThread *thread = QThread::create([held = std::move(command)]() mutable { held.reset(); });
            thread->start();
            // A QThread must not be deleted while it runs, so the wait comes first; its time limit
            // turns a deadlock while dropping the handle into a test failure.
            QVERIFY(thread->wait(orvtest::HangMs));
            delete thread;
        }
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included here,
// after the class.
ORV_REGISTER_TEST(TestRelationalFontStore)
#include "tst_relationalfontstore.moc"

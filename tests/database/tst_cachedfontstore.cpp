/*
 * Checks a font store that answers from records in memory and passes writes on to an inner store,
 * here a fake that counts calls and can refuse writes or hold them up. The tests cover three
 * rules: reads don't reach the inner store, a write changes the records only once the inner store
 * has taken it, and a held record stays the same object through updates. Searches are compared
 * with plain C++ filters over a fixed library of 36 fonts. The commands that run searches in the
 * background are started, cancelled and dropped, also from other threads.
 */
#include "orvtest.h"

#include "cachedfindmathingfontscommand.h"
#include "cachedfontrepositorystrategy.h"
#include "fakefontstore.h"
#include "testwait.h"
#include "searchcriteria.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <functional>
#include <thread>

namespace {

// The file hash depends on the file name alone, so faces of one file share it. No id and no
// foundry are set; the id comes from the store that takes the font.
StaticFontPtr makeFont(const QString &fileName, const QString &family, int faceIndex = 0)
{
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(fileName);
    font->setFamilyName(family);
    font->setFullName(family + QStringLiteral(" Regular"));
    font->setFaceIndex(faceIndex);
    font->setFileHash(QStringLiteral("hash-") + fileName);
    return font;
}

// A few dozen records whose values spread over every compared property.
QList<StaticFontPtr> library()
{
    static const QStringList families = {
        QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma Sans"),
        QStringLiteral("alphabet"), QStringLiteral("Delta Serif"), QStringLiteral("OMEGA")};
    static const QStringList foundries = {QStringLiteral("Xfoundry"), QStringLiteral("yType"),
                                          QString()};
    QList<StaticFontPtr> fonts;
    for (int i = 0; i < 36; ++i) {
        // Three faces per file: i = 20 gives /fonts/F6.ttf, face 2. The cases below name fonts by
        // this pair, so a change here must be carried over to them.
        StaticFontPtr font = makeFont(QStringLiteral("/fonts/F%1.ttf").arg(i / 3),
                                      families.at(i % families.size()), i % 3);
        // Half of the fonts are bold, 18 of 36; the pool test at the end counts on that number.
        font->setBold(i % 2 == 0);
        font->setItalic(i % 5 == 0);
        // The factors 37, 13 and 29 share no divisor with 100, so no value repeats within a
        // property over the 36 fonts. For i = 3 the three values are 11, 39 and 87.
        font->setHwi((i * 37) % 100);
        font->setSmartChoiceAll((i * 13) % 100);
        font->setSmartChoiceBody((i * 29) % 100);
        font->setFoundry(foundries.at(i % foundries.size()));
        // Every font has one subset from 0 to 3 and some get more: i = 12 ends with {0, 1}, i = 21
        // with {1, 7}. Subsets 0 and 1 occur together only for i = 0, 12 and 24, which the
        // "contains all" case must find.
        QSet<int> subsets{i % 4};
        if (i % 3 == 0)
            subsets.insert(1);
        if (i % 7 == 0)
            subsets.insert(7);
        font->setSupportedSubsets(subsets);
        font->setStyleField(uchar(i % 4));
        fonts.append(font);
    }
    return fonts;
}

using Predicate = std::function<bool(const vez::StaticFont &)>;

// One search written twice: as a criteria tree for the store, and as a C++ predicate that decides
// the expected result without using any criteria code. The tree is made by a function of the
// stored fonts because ids exist only after the inner store has handed them out.
struct Case
{
    const char *name;
    std::function<SearchCriteriaPtr(const QList<StaticFontPtr> &)> criteria;
    Predicate expected;
};

// Changes the root it is given and returns the same one, so each call needs a fresh root.
SearchCriteriaPtr group(SearchCriteriaPtr root, const QList<SearchCriteriaPtr> &children)
{
    for (const SearchCriteriaPtr &child : children)
        root->addChild(child);
    return root;
}

SearchCriteriaPtr andOf(const QList<SearchCriteriaPtr> &children)
{
    return group(SearchCriteria::createAnd(), children);
}

SearchCriteriaPtr orOf(const QList<SearchCriteriaPtr> &children)
{
    return group(SearchCriteria::createOr(), children);
}

// The table is built once and shared by the data function and the test, which is why a data row
// needs to carry only an index into it. Names appear as the row names in the test output.
const QVector<Case> &cases()
{
    using C = const QList<StaticFontPtr> &;
    using F = const vez::StaticFont &;
    // Each comparison appears at least once, with values chosen so that near misses exist. "PH" in
    // any case finds Alpha and alphabet, 12 fonts; "alpha" in exact case starts only the 6 full
    // names made from alphabet.
    static const QVector<Case> table = {
        {"empty and", [](C) { return andOf({}); }, [](F) { return true; }},
        {"empty or", [](C) { return orOf({}); }, [](F) { return false; }},
        {"equal",
         [](C) { return andOf({SearchCriteria::createEqual("familyName", "Beta")}); },
         [](F f) { return f.familyName() == "Beta"; }},
        {"not equal",
         [](C) { return andOf({SearchCriteria::createNotEqual("isBold", true)}); },
         [](F f) { return !f.isBold(); }},
        {"in ints",
         [](C) { return andOf({SearchCriteria::createIn("faceIndex", QVariant::fromValue(QList<int>{0, 2}))}); },
         [](F f) { return f.faceIndex() == 0 || f.faceIndex() == 2; }},
        {"in texts",
         [](C) { return andOf({SearchCriteria::createIn("familyName", QStringList{"Alpha", "OMEGA"})}); },
         [](F f) { return f.familyName() == "Alpha" || f.familyName() == "OMEGA"; }},
        {"less", [](C) { return andOf({SearchCriteria::createLess("hwi", 50)}); },
         [](F f) { return f.hwi() < 50; }},
        {"greater", [](C) { return andOf({SearchCriteria::createGreater("hwi", 50)}); },
         [](F f) { return f.hwi() > 50; }},
        {"greater or equal",
         [](C) { return andOf({SearchCriteria::createGreaterOrEqual("styleField", 2)}); },
         [](F f) { return f.styleField() >= 2; }},
        {"contains any case",
         [](C) { return andOf({SearchCriteria::createContains("familyName", "PH", Qt::CaseInsensitive)}); },
         [](F f) { return f.familyName().contains("ph", Qt::CaseInsensitive); }},
        {"contains exact case",
         [](C) { return andOf({SearchCriteria::createContains("familyName", "EGA", Qt::CaseSensitive)}); },
         [](F f) { return f.familyName().contains("EGA"); }},
        {"contains all of a set",
         [](C) { return andOf({SearchCriteria::createContainsAll("supportedSubsets", {0, 1})}); },
         [](F f) { return f.supportedSubsets().contains(QSet<int>{0, 1}); }},
        {"starts with any case",
         [](C) { return andOf({SearchCriteria::createStartsWith("fullName", "alpha", Qt::CaseInsensitive)}); },
         [](F f) { return f.fullName().startsWith("alpha", Qt::CaseInsensitive); }},
        {"starts with exact case",
         [](C) { return andOf({SearchCriteria::createStartsWith("fullName", "alpha", Qt::CaseSensitive)}); },
         [](F f) { return f.fullName().startsWith("alpha"); }},
        {"unknown property", [](C) { return andOf({SearchCriteria::createEqual("noSuchProperty", 1)}); },
         [](F) { return false; }},
        {"or root",
         [](C) {
             // The alternatives overlap on purpose: a font that satisfies both must still be
             // reported once, since the sorted id lists are compared in full.
             return orOf({SearchCriteria::createEqual("familyName", "Beta"),
                          SearchCriteria::createGreater("hwi", 80)});
         },
         [](F f) { return f.familyName() == "Beta" || f.hwi() > 80; }},
        {"comparison root", [](C) { return SearchCriteria::createEqual("isItalic", true); },
         [](F f) { return f.isItalic(); }},
        {"ids and hashes",
         [](C fonts) {
             // Three conditions narrow the result step by step: four ids, then the two of them
             // whose hash is listed, then the bold one. Only font 20 is left, and the unknown hash
             // must do no harm.
             return andOf({SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{
                               fonts.at(3)->id(), fonts.at(5)->id(), fonts.at(10)->id(), fonts.at(20)->id()})),
                           SearchCriteria::createIn("fontHash", QStringList{fonts.at(5)->fontHash(),
                                                                           fonts.at(20)->fontHash(),
                                                                           "unknown"}),
                           SearchCriteria::createEqual("isBold", true)});
         },
         [](F f) {
             // fonts 5 and 20 of the list; font 20 is bold, font 5 is not
             return (f.fileName() == "/fonts/F1.ttf" || f.fileName() == "/fonts/F6.ttf")
                 && f.faceIndex() == 2 && f.isBold();
         }},
        {"empty id list", [](C) {
             // An empty list admits no font, so the bold ones must not come through. Treating it
             // as "no restriction on ids" would return 18 fonts.
             return andOf({SearchCriteria::createIn("id", QVariant::fromValue(QList<int>())),
                           SearchCriteria::createEqual("isBold", true)});
         },
         [](F) { return false; }},
        {"ids under an or root",
         [](C fonts) {
             // Under an or, the id list must not limit the search to the listed ids. The right
             // answer is seven fonts: the one listed, a Beta, and the six of the OMEGA family.
             return orOf({SearchCriteria::createIn("id", QVariant::fromValue(QList<int>{fonts.at(1)->id()})),
                          SearchCriteria::createEqual("familyName", "OMEGA")});
         },
         [](F f) { return (f.fileName() == "/fonts/F0.ttf" && f.faceIndex() == 1) || f.familyName() == "OMEGA"; }},
        {"nested tree",
         [](C) {
             // Groups nested three deep, with alternatives inside a conjunction and a conjunction
             // inside an alternative.
             return andOf({orOf({SearchCriteria::createContains("familyName", "a", Qt::CaseSensitive),
                                 SearchCriteria::createStartsWith("foundry", "X", Qt::CaseSensitive)}),
                           SearchCriteria::createNotEqual("faceIndex", 1),
                           orOf({SearchCriteria::createLess("smartChoiceAll", 30),
                                 andOf({SearchCriteria::createGreaterOrEqual("smartChoiceBody", 70),
                                        SearchCriteria::createNotEqual("foundry", QString())})})});
         },
         [](F f) {
             // Font 3 shows the longest path: alphabet contains "a", its face is 0, its
             // smartChoiceAll of 39 fails the first alternative, but its smartChoiceBody of 87
             // together with a foundry passes the second.
             return (f.familyName().contains("a") || f.foundry().startsWith("X")) && f.faceIndex() != 1
                 && (f.smartChoiceAll() < 30 || (f.smartChoiceBody() >= 70 && f.foundry() != QString()));
         }},
    };
    return table;
}

// The order of search results is not part of what is tested, so both sides are sorted before they
// are compared.
QList<int> sortedIds(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// The tests share no stores: each builds its own fake and its own cached store. Records meant to
// be there from the start go into the fake before the cached store is built over it.
class TestCachedFontStore : public QObject
{
    Q_OBJECT

private slots:
    void emptyInner()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        CachedFontRepositoryStrategy store(inner);
        QCOMPARE(store.fontCount(), 0);
        QVERIFY(store.faceIndexesByFileName().isEmpty());
        // With no records there is nothing to ask about, so even the face index query, which
        // otherwise goes to the inner store, must be left out.
        QCOMPARE(inner->faceIndexCalls, 0);
    }

    void loadsInnerRecords()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        QCOMPARE(store.fontCount(), 36);
        QCOMPARE(sortedIds(store.allFontIds()), sortedIds(inner->stored.keys()));
        // Compares shared pointers, so this asks for the very same object and not for an equal
        // copy.
        QCOMPARE(store.font(5), inner->stored.value(5));
        QCOMPARE(store.foundries().size(), 3);
        // Taken after loading, so that only calls caused by the reads below would show up as a
        // difference.
        const int calls = inner->calls;
        // Reads come from memory.
        store.fonts();
        store.contains(3);
        store.font(4);
        store.findMatchingFontIds(andOf({SearchCriteria::createEqual("isBold", true)}));
        QCOMPARE(inner->calls, calls);
    }

    void refusedAddIsNotCached()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        CachedFontRepositoryStrategy store(inner);
        inner->refusedFiles.insert(QStringLiteral("/b.ttf"));
        const QList<StaticFontPtr> fonts = {makeFont("/a.ttf", "A"), makeFont("/b.ttf", "B"),
                                            makeFont("/c.ttf", "C")};
        const QList<int> ids = store.addFonts(fonts);
        // The ids line up with the fonts passed in, and 0 marks the refused one. The fake gives
        // the next font id 2, so a refusal in the middle uses up no id.
        QCOMPARE(ids, (QList<int>{1, 0, 2}));
        QCOMPARE(store.fontCount(), 2);
        QVERIFY(!store.contains(0));
        QVERIFY(!store.fonts().contains(fonts.at(1)));
        QVERIFY(store.fonts().contains(fonts.at(0)));
        QVERIFY(store.fonts().contains(fonts.at(2)));

        // Now every write fails, which covers the single-font call as well.
        inner->failWrites = true;
        StaticFontPtr single = makeFont("/d.ttf", "D");
        QCOMPARE(store.addFont(single), 0);
        QCOMPARE(store.fontCount(), 2);
    }

    void refusedRemoveAndClearKeepRecords()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        // Set only after the library has been added, as the fake would refuse that too.
        inner->failWrites = true;
        QVERIFY(!store.removeFonts(store.fonts().mid(0, 5)));
        QVERIFY(!store.removeFont(store.font(7)));
        QVERIFY(!store.clear());
        QCOMPARE(store.fontCount(), 36);

        inner->failWrites = false;
        // The handle keeps the record alive after its removal, so its hash can still be read for
        // the search below.
        const StaticFontPtr gone = store.font(7);
        QVERIFY(store.removeFont(gone));
        QCOMPARE(store.fontCount(), 35);
        QVERIFY(!store.contains(7));
        // A search must forget the record along with the lookup by id. It goes by fontHash and not
        // by the file hash, which the two remaining faces of the same file still carry.
        QVERIFY(store.findMatchingFontIds(andOf({SearchCriteria::createIn(
                    "fontHash", QStringList{gone->fontHash()})})).isEmpty());
        QVERIFY(store.clear());
        QCOMPARE(store.fontCount(), 0);
        QVERIFY(store.foundries().isEmpty());
    }

    void refusedUpdateKeepsRecords()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts({makeFont("/a.ttf", "A")});
        CachedFontRepositoryStrategy store(inner);
        const StaticFontPtr original = store.font(1);

        // A separate object with the same id, as a caller would have that edited a copy. Editing
        // the held record itself would change it before the store had any say.
        StaticFontPtr replacement = makeFont("/a.ttf", "Other");
        replacement->setId(1);
        inner->failWrites = true;
        QVERIFY(!store.updateFont(replacement, {QStringLiteral("familyName")}));
        // Neither the object nor its family may have changed: the new value is copied into the
        // record only after the inner store has accepted the write.
        QCOMPARE(store.font(1), original);
        QCOMPARE(original->familyName(), QStringLiteral("A"));

        inner->failWrites = false;
        QVERIFY(store.updateFont(replacement, {QStringLiteral("familyName")}));
        // Still the first object, now with the new family, so whoever got the record earlier sees
        // the update.
        QCOMPARE(store.font(1), original);
        QCOMPARE(original->familyName(), QStringLiteral("Other"));
    }

    void updateDoesNotRevive()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts({makeFont("/a.ttf", "A"), makeFont("/b.ttf", "B")});
        CachedFontRepositoryStrategy store(inner);
        const StaticFontPtr removed = store.font(2);
        QVERIFY(store.removeFont(removed));
        // The caller still holds a record with id 2, but the store doesn't. The update must be
        // refused and must not put the record back.
        QVERIFY(!store.updateFont(removed, {}));
        QVERIFY(!store.contains(2));
        QCOMPARE(store.fontCount(), 1);
    }

    void staleRecordDoesNotOverwriteReusedId()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts({makeFont("/a.ttf", "A"), makeFont("/b.ttf", "B")});
        CachedFontRepositoryStrategy store(inner);
        // This handle outlives its row and later shares its id with a different font.
        const StaticFontPtr stale = store.font(2);
        QVERIFY(store.removeFont(stale));
        inner->nextId = 2; // the database hands the id out again
        const StaticFontPtr newcomer = makeFont("/c.ttf", "C");
        QCOMPARE(store.addFont(newcomer), 2);

        const int callsBefore = inner->calls;
        stale->setFamilyName(QStringLiteral("Stale"));
        // Both records have id 2, but the stale one belongs to /b.ttf and the holder to /c.ttf.
        // Checking the id alone would let the old font overwrite the new one.
        QVERIFY(!store.updateFont(stale, {QStringLiteral("familyName")}));
        QCOMPARE(inner->calls, callsBefore); // nothing reached the database
        QCOMPARE(store.font(2), newcomer);

        // An updated copy of the font that holds the id is still accepted:
        // its changed field goes into the held record, which everyone who
        // got the font keeps, and nothing else of the copy does.
        const StaticFontPtr copy = makeFont("/c.ttf", "C2");
        // Same id and same file as the holder, which sets this copy apart from the stale record
        // above.
        copy->setId(2);
        copy->setStyleName(QStringLiteral("Not written"));
        // The list names the fields to take over. The style name is changed in the copy but not
        // listed, and the second name belongs to no property.
        QVERIFY(store.updateFont(copy, {QStringLiteral("familyName"), QStringLiteral("noSuchProperty")}));
        QCOMPARE(store.font(2), newcomer);
        QCOMPARE(newcomer->familyName(), QStringLiteral("C2"));
        QVERIFY(newcomer->styleName() != copy->styleName());
        // QObject::setProperty with an unknown name would create a dynamic property on the record,
        // so such names have to be dropped before that.
        QVERIFY(newcomer->dynamicPropertyNames().isEmpty());
    }

    void foundriesFollowAddRemoveNotUpdate()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts({makeFont("/a.ttf", "A")});
        // Written straight into the fake's record before the cached store exists, because makeFont
        // leaves the foundry unset.
        inner->stored.value(1)->setFoundry(QStringLiteral("One"));
        CachedFontRepositoryStrategy store(inner);
        QCOMPARE(store.foundries(), QStringList{QStringLiteral("One")});

        // The held record is edited in place here, so it already says "Two" when the update is
        // written, and the foundry list still answers "One".
        store.font(1)->setFoundry(QStringLiteral("Two"));
        QVERIFY(store.updateFont(store.font(1), {QStringLiteral("foundry")}));
        QCOMPARE(store.foundries(), QStringList{QStringLiteral("One")});

        // An added font makes the store collect the list anew. That brings in "Two" from the
        // earlier update, and a blank entry from the new font, which has no foundry.
        store.addFont(makeFont("/b.ttf", "B"));
        QStringList foundries = store.foundries();
        foundries.sort();
        QCOMPARE(foundries, (QStringList{QString(), QStringLiteral("Two")}));
    }

    void faceIndexesCachedUntilChange()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts({makeFont("/Fonts/Coll.ttc", "A", 0), makeFont("/Fonts/Coll.ttc", "A", 1)});
        CachedFontRepositoryStrategy store(inner);
        QCOMPARE(store.faceIndexesByFileName().value("/Fonts/Coll.ttc"), (QList<int>{0, 1}));
        store.faceIndexesByFileName();
        // Two questions, one call to the inner store: the second answer came from the cache.
        QCOMPARE(inner->faceIndexCalls, 1);

        // Adding a font must discard the cached answer, or the new face 2 would be missing from
        // the next one.
        store.addFont(makeFont("/Fonts/Coll.ttc", "A", 2));
        QCOMPARE(store.faceIndexesByFileName().value("/Fonts/Coll.ttc"), (QList<int>{0, 1, 2}));
        QCOMPARE(inner->faceIndexCalls, 2);
        // One entry per face, though all three names are the same "A Regular": the list isn't
        // reduced to distinct names.
        QCOMPARE(store.fullNamesForFile("/Fonts/Coll.ttc").size(), 3);
    }

    void readersAnswerWhileAWriteWaits_data()
    {
        QTest::addColumn<QString>("write");
        // The count after the first write alone. The second write removes one more font, which the
        // test subtracts itself, so "add" ends at 36 and "remove" at 34.
        QTest::addColumn<int>("countAfter");
        QTest::newRow("add") << QStringLiteral("add") << 37;
        QTest::newRow("update") << QStringLiteral("update") << 36;
        QTest::newRow("remove") << QStringLiteral("remove") << 35;
        QTest::newRow("clear") << QStringLiteral("clear") << 0;
    }

    // The inner store's write waits (for a database file another program
    // holds): reads and searches are answered from the records meanwhile,
    // a second write waits for the first, and both take effect once the
    // first went through.
    void readersAnswerWhileAWriteWaits()
    {
        QFETCH(QString, write);
        QFETCH(int, countAfter);
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        const StaticFontPtr first = store.font(1);

        QSemaphore waiting;
        QSemaphore letGo;
        QAtomicInt innerWrites = 0;
        // Installed after the library was added, so only the writes under test are counted. The
        // old value is 0 for the first write alone: it reports that it has arrived and then waits,
        // while later writes pass straight through.
        inner->beforeWrite = [&] {
            if (innerWrites.fetchAndAddOrdered(1) == 0) {
                waiting.release();
                // The wait has a limit, so a test that goes wrong ends with a failure and doesn't
                // hang.
                letGo.tryAcquire(1, orvtest::HangMs);
            }
        };
        bool done = false;
        std::thread writer([&] {
            if (write == QLatin1String("add")) {
                done = store.addFont(makeFont("/new.ttf", "New")) > 0;
            } else if (write == QLatin1String("update")) {
                // A new object is needed here: the check below that the family still reads "Alpha"
                // would mean nothing if the held record were edited directly.
                StaticFontPtr renamed = makeFont(first->fileName(), "Renamed", first->faceIndex());
                renamed->setId(1);
                done = store.updateFont(renamed, {QStringLiteral("familyName")});
            } else if (write == QLatin1String("remove")) {
                done = store.removeFont(first);
            } else {
                done = store.clear();
            }
        });
        // Declared before the guard below, which has to be able to join it on every way out. Until
        // it is given work it isn't joinable.
        std::thread second;
        // A failed check lets the writers go before it returns.
        const auto joinWriters = qScopeGuard([&] {
            // QVERIFY and QCOMPARE return from the function when they fail, and destroying a
            // std::thread that is still joinable ends the program. On the normal path both threads
            // are already joined, and the extra release has no effect.
            letGo.release();
            for (std::thread *thread : {&writer, &second}) {
                if (thread->joinable())
                    thread->join();
            }
        });
        // From here on the first write is known to be inside the inner store, so the reads that
        // follow really overlap with it.
        QVERIFY(waiting.tryAcquire(1, orvtest::HangMs));

        // The write waits in the inner store: the records answer as before.
        QCOMPARE(store.fontCount(), 36);
        QCOMPARE(store.font(1), first);
        QCOMPARE(store.fonts().size(), 36);
        QCOMPARE(first->familyName(), QStringLiteral("Alpha"));
        // Six of the 36 fonts belong to each family.
        QCOMPARE(store.findMatchingFontIds(andOf({SearchCriteria::createEqual("familyName", "Beta")})).size(), 6);
        QVERIFY(!store.foundries().isEmpty());

        // A second write waits for the first.
        bool secondDone = false;
        // font(2) is a read and returns at once with the record; it is removeFont that has to wait
        // its turn.
        second = std::thread([&] { secondDone = store.removeFont(store.font(2)); });
        // Gives the second writer time to reach the inner store if nothing held it back. The count
        // of 1 then shows that it was held.
        QTest::qWait(50);
        QCOMPARE(innerWrites.loadAcquire(), 1);

        letGo.release();
        writer.join();
        second.join();
        // The flags are written by other threads without a lock and may be read only now, after
        // the joins.
        QVERIFY(done);
        QVERIFY(secondDone);
        // clear() leaves nothing for the second write to remove.
        QCOMPARE(innerWrites.loadAcquire(), write == QLatin1String("clear") ? 1 : 2);
        // After a clear the second removal finds its record gone. It still reports success,
        // without calling the inner store, and the count stays 0.
        QCOMPARE(store.fontCount(), write == QLatin1String("clear") ? 0 : countAfter - 1);
        if (write == QLatin1String("update"))
            QCOMPARE(store.font(1)->familyName(), QStringLiteral("Renamed"));
        if (write == QLatin1String("remove") || write == QLatin1String("clear"))
            QVERIFY(!store.contains(1));
    }

    void criteriaMatchPlainFilter_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < cases().size(); ++i)
            QTest::newRow(cases().at(i).name) << i;
    }

    void criteriaMatchPlainFilter()
    {
        QFETCH(int, index);
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        // Taken from the inner store so that the fonts carry their ids. The cases pick fonts by
        // position, so the order has to be that of library().
        const QList<StaticFontPtr> fonts = inner->stored.values();
        const Case &testCase = cases().at(index);
        const SearchCriteriaPtr criteria = testCase.criteria(fonts);
        // Noted before the searches, because a store that pulled id or hash conditions out of the
        // tree to narrow the search could leave the caller's tree shorter.
        const int childCount = criteria->childCount();

        QList<int> expected;
        for (const StaticFontPtr &font : fonts) {
            if (testCase.expected(*font))
                expected.append(font->id());
        }
        // The same tree is searched twice, once for ids and once for records, and both ways must
        // agree with the plain filter.
        QCOMPARE(sortedIds(store.findMatchingFontIds(criteria)), sortedIds(expected));

        QList<int> foundIds;
        const QList<StaticFontPtr> found = store.findMatchingFonts(criteria);
        for (const StaticFontPtr &font : found) {
            QCOMPARE(store.font(font->id()), font); // the canonical records
            foundIds.append(font->id());
        }
        QCOMPARE(sortedIds(foundIds), sortedIds(expected));
        // The caller's tree is left as it was.
        QCOMPARE(criteria->childCount(), childCount);
    }

    void searchUsesSnapshot()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        // The last argument selects the result: true fills fontIds(), false fills fonts(). The
        // other list stays empty.
        const FindMathingFontsCommandPtr command = store.createFindMatchingFontsCommand(andOf({}), true);
        store.addFont(makeFont("/late.ttf", "Late"));
        command->start();
        command->waitForFinished();
        // The font added between creation and start isn't found: the command works on the records
        // as they were when it was created, 36 and not 37.
        QCOMPARE(command->fontIds().size(), 36);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
    }

    void commandStates()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);

        const FindMathingFontsCommandPtr command = store.createFindMatchingFontsCommand(andOf({}), false);
        // The spy has to exist before start(), since Running may be signalled from another thread
        // at any moment after it.
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Idle);
        QVERIFY(command->fonts().isEmpty());
        command->start();
        command->waitForFinished();
        // Idle is the initial state and isn't signalled. Both changes must have been emitted by
        // the time waitForFinished() returns.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(0).at(0).value<AbstractAsynchronousCommand::State>(),
                 AbstractAsynchronousCommand::Running);
        QCOMPARE(states.at(1).at(0).value<AbstractAsynchronousCommand::State>(),
                 AbstractAsynchronousCommand::Finished);
        QCOMPARE(command->fonts().size(), 36);
        QVERIFY(command->fontIds().isEmpty());
        QCOMPARE(command->progressTotal(), 0);
    }

    void cancelBeforeStart()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        const FindMathingFontsCommandPtr command = store.createFindMatchingFontsCommand(andOf({}), true);
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->cancel();
        // Cancelling twice must signal only once, and the start after it must neither run the
        // search nor leave waitForFinished() waiting.
        command->cancel();
        command->start();
        command->waitForFinished();
        QCOMPARE(states.count(), 1);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QVERIFY(command->fontIds().isEmpty());
    }

    void cancelWhileRunning()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        const FindMathingFontsCommandPtr command = store.createFindMatchingFontsCommand(andOf({}), true);
        // A plain pointer for the lambda: a shared handle stored in a connection of the command
        // itself would keep the command alive through its own connection.
        AbstractAsynchronousCommand *raw = command.data();
        // Cancelled from the pool thread the moment the body begins.
        connect(raw, &AbstractAsynchronousCommand::stateChanged, raw,
                [raw](AbstractAsynchronousCommand::State state) {
                    // The direct connection runs this in the thread that emits the signal. A
                    // queued one would need this thread's event loop, which doesn't run while
                    // waitForFinished() blocks.
                    if (state == AbstractAsynchronousCommand::Running)
                        raw->cancel();
                },
                Qt::DirectConnection);
        QSignalSpy states(raw, &AbstractAsynchronousCommand::stateChanged);
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(states.count(), 2); // Running, Canceled; never Finished
        // How many fonts were looked at before the cancel was noticed is left open; the result
        // just may not be complete.
        QVERIFY(command->fontIds().size() < 36);
    }

    void lastHandleDropsInAnotherThread()
    {
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        // Repeated because the outcome depends on timing: the handle may go before, during or
        // after the search.
        for (int round = 0; round < 50; ++round) {
            FindMathingFontsCommandPtr command = store.createFindMatchingFontsCommand(
                andOf({SearchCriteria::createContains("familyName", "a", Qt::CaseInsensitive)}), false);
            command->start();
            // The handle is moved into the thread's function, so this thread keeps none, and
            // mutable allows the lambda to reset it. There is no result to compare: the test
            // passes if nothing crashes or hangs.
            QThread *thread = QThread::create([held = std::move(command)]() mutable { held.reset(); });
            thread->start();
            QVERIFY(thread->wait(orvtest::HangMs));
            // Only after the wait, since deleting a QThread that is still running aborts the
            // program.
            delete thread;
        }
    }

    void blockingSearchesFromEveryPoolThread()
    {
        // Searches that block pool threads while their own bodies wait for a
        // pool thread: the wait must run the body in place, not starve.
        auto inner = QSharedPointer<FakeFontStore>::create();
        inner->addFonts(library());
        CachedFontRepositoryStrategy store(inner);
        // Three times as many searches as pool threads, so the pool is full and more work is
        // queued behind it.
        const int count = QThreadPool::globalInstance()->maxThreadCount() * 3;
        QList<QFuture<int>> futures;
        for (int i = 0; i < count; ++i) {
            futures.append(QtConcurrent::run([&store] {
                return store.findMatchingFontIds(andOf({SearchCriteria::createEqual("isBold", true)}))
                    .size();
            }));
        }
        // result() blocks until that search is done; 18 is the number of bold fonts in the
        // library.
        for (QFuture<int> &future : futures)
            QCOMPARE(future.result(), 18);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it, or the code
// behind Q_OBJECT and the test slots would be missing at link time.
ORV_REGISTER_TEST(TestCachedFontStore)
#include "tst_cachedfontstore.moc"

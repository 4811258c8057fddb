/*
 * Tests FontGroupList and FontGroup on a stand-alone source: which signals a list passes on, how a
 * group's search behaves when it is cancelled, and how criteria are narrowed to a set of ids.
 * BlockingSource hands out BlockedSearch commands that share its two semaphores. Such a search
 * releases started once it runs and then waits for release, so a test can act while the child is
 * known to be running. The test must then give release a permit, or the search never ends.
 */
#include "orvtest.h"

#include "fontgroupfindmathingfontscommand.h"
#include "fontgrouplist.h"
#include "groupsfixture.h"
#include "searchcriteria.h"

#include <QSemaphore>
#include <QSignalSpy>

using namespace groupstest;

namespace {

// A search that waits until the test lets it go.
class BlockedSearch : public FindMathingFontsCommand
{
public:
    // The semaphores are borrowed from the source, which must outlive the command.
    BlockedSearch(SearchCriteriaPtr criteria, bool idsOnly, QSemaphore *started, QSemaphore *release)
        : FindMathingFontsCommand(std::move(criteria), idsOnly)
        , m_started(started)
        , m_release(release)
    {
    }
    // The run uses the members of this class from another thread, so the wait has to happen here.
    // In the base destructor they would already be gone.
    ~BlockedSearch() override { waitForFinished(); }
    void operator()() override
    {
        // The state changes before started is released, so whoever has acquired started knows that
        // the search is in Running.
        setState(Running);
        m_started->release();
        m_release->acquire();
        // Delivers three ids even if the outer command was cancelled meanwhile; that gives the
        // outer command a real result to drop.
        finishSearch({}, {1, 2, 3}, false);
    }

private:
    QSemaphore *m_started;
    QSemaphore *m_release;
};

// A source of three fonts whose searches block.
class BlockingSource : public FontCollectionInterface
{
public:
    QList<StaticFontPtr> fonts() override { return {}; }
    StaticFontPtr font(int) override { return {}; }
    QList<StaticFontPtr> findMatchingFonts(SearchCriteriaPtr) override { return {}; }
    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) override
    {
        return FindMathingFontsCommandPtr(new BlockedSearch(criteria, idsOnly, &started, &release));
    }
    QList<int> findMatchingFontIds(SearchCriteriaPtr) override { return {}; }
    QList<int> fontIds() override { return {1, 2, 3}; }
    bool containsFont(StaticFontPtr) override { return false; }
    bool contains(int) override { return false; }
    int fontCount() override { return 3; }
    bool isEmpty() override { return false; }

    QSemaphore started;
    QSemaphore release;
};

} // namespace

class TestFontGroupList : public QObject
{
    Q_OBJECT

private slots:
    // A second group under a used id wins the lookup, while groupIds lists the id once per
    // addGroup call and groupCount counts it once. One removeGroup clears the id completely.
    void addReplaceAndRemove()
    {
        auto source = QSharedPointer<BlockingSource>::create();
        FontGroupList list;
        QSignalSpy added(&list, &FontGroupList::groupAdded);
        QSignalSpy removed(&list, &FontGroupList::groupRemoved);
        QSignalSpy count(&list, &FontGroupList::groupCountChanged);

        const FontGroupPtr first(new FontGroup(source, "first"));
        const FontGroupPtr second(new FontGroup(source, "second"));
        list.addGroup(5, first);
        list.addGroup(5, second);
        QCOMPARE(list.groupIds(), (QList<int>{5, 5}));
        QCOMPARE(list.groupCount(), 1);
        QCOMPARE(list.group(5), second);
        QCOMPARE(added.count(), 2);
        QCOMPARE(count.count(), 2);

        list.removeGroup(5);
        QVERIFY(list.groupIds().isEmpty());
        QVERIFY(!list.contains(5));
        QVERIFY(!list.group(5));
        // Removing an id that the list does not hold is announced like any other removal, so
        // receivers must cope with ids they never saw. Two adds and two removals make the four
        // count signals.
        list.removeGroup(42);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.last().at(0).toInt(), 42);
        QCOMPARE(count.count(), 4);
    }

    // Count and name changes are passed on under the group's id, never for
    // id 0; a rename to the same name is announced as well.
    void groupChangesArePassedOn()
    {
        auto source = QSharedPointer<BlockingSource>::create();
        FontGroupList list;
        QSignalSpy renamed(&list, &FontGroupList::groupRenamed);
        QSignalSpy counted(&list, &FontGroupList::groupFontCountChanged);
        const FontGroupPtr seven(new FontGroup(source, "seven"));
        const FontGroupPtr zero(new FontGroup(source, "zero"));
        list.addGroup(7, seven);
        list.addGroup(0, zero);

        seven->setName("seven");
        zero->setName("nought");
        QCOMPARE(renamed.count(), 1);
        QCOMPARE(renamed.at(0).at(0).toInt(), 7);
        QCOMPARE(seven->name(), QStringLiteral("seven"));

        // The group's own signal is emitted by hand, as the source cannot lose a font. What counts
        // here is that the list forwards it for 7 and not for 0.
        emit seven->fontsRemoved({1});
        emit zero->fontsRemoved({1});
        QCOMPARE(counted.count(), 1);
        QCOMPARE(counted.at(0).at(0).toInt(), 7);
    }

    void newGroupHoldsTheSourceUntilItDecides()
    {
        auto source = QSharedPointer<BlockingSource>::create();
        FontGroup group(source, "plain");
        // With no criteria set, the group shows the ids of its source as they are.
        QCOMPARE(group.fontIds(), (QList<int>{1, 2, 3}));
        QVERIFY(!group.criteria());
        QCOMPARE(group.source(), FontCollectionInterfacePtr(source));
    }

    // Cancelling a group search while its child runs leaves it canceled with
    // no result, although the child finishes.
    void cancelWhileTheChildRuns()
    {
        auto source = QSharedPointer<BlockingSource>::create();
        FontGroup group(source, "plain");
        const FindMathingFontsCommandPtr command
            = group.createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->start();
        // Blocks until the child really runs. Without it the cancel could come before the start,
        // which is the case of the next test. The cancel must also come before the release, or the
        // child might finish first.
        source->started.acquire();
        command->cancel();
        source->release.release();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QVERIFY(command->fontIds().isEmpty());
        QCOMPARE(states.count(), 2); // Running, Canceled
    }

    void canceledBeforeStartNeverAsksTheSource()
    {
        auto source = QSharedPointer<BlockingSource>::create();
        FontGroup group(source, "plain");
        const FindMathingFontsCommandPtr command
            = group.createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
        command->cancel();
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        // A child that had run would have left one permit in started.
        QCOMPARE(source->started.available(), 0);
    }

    // Criteria that are no And root are kept whole under one.
    void narrowingKeepsTheCallersTree()
    {
        // A single condition is not an And node, so it becomes the first child of a new And root,
        // with the id condition as the second. The child is the caller's own object, not a copy.
        const SearchCriteriaPtr single = SearchCriteria::createEqual("isBold", true);
        const SearchCriteriaPtr narrowed = FontGroup::narrowedToIds(single, {4, 5});
        QCOMPARE(narrowed->logicalOperator(), int(SearchCriteria::And));
        QCOMPARE(narrowed->childCount(), 2);
        QCOMPARE(narrowed->child(0), single);

        const SearchCriteriaPtr root = SearchCriteria::createAnd();
        root->addChild(single);
        // An And root is not wrapped once more: the result has the caller's one child plus the id
        // condition. The caller's root keeps its single child, so the same criteria can be used
        // for several searches.
        const SearchCriteriaPtr copy = FontGroup::narrowedToIds(root, {4});
        QCOMPARE(copy->childCount(), 2);
        QCOMPARE(root->childCount(), 1);
        // With null criteria only the id condition is left under the root.
        QCOMPARE(FontGroup::narrowedToIds(SearchCriteriaPtr(), {4})->childCount(), 1);
    }
};

ORV_REGISTER_TEST(TestFontGroupList)
#include "tst_fontgrouplist.moc"

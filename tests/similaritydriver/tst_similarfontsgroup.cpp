#include "orvtest.h"
#include "testwait.h"

#include "fakeprograms.h"
#include "groupsfixture.h"
#include "searchcriteria.h"
#include "similarfontsgroup.h"

#include <QThread>
#include <QTimer>

#include <atomic>

#include <memory>

using namespace drivertest;

namespace {

// Five fonts in a real repository and the fake programs beside them.
struct Setup
{
    Setup()
    {
        const QStringList faces = groupstest::systemFaces().mid(0, 5);
        for (const QString &face : faces)
            ids.append(library.addFile(face, 1000));
        driver.reset(programs.makeDriver());
    }

    SimilarFontsGroupPtr group(int method, const QList<int> &candidates = {}, int reference = -1)
    {
        return SimilarFontsGroupPtr(new SimilarFontsGroup(library.repository, driver.get(),
                                                          reference < 0 ? ids.at(0) : reference, 10000,
                                                          candidates, method));
    }

    // The finder's answer: "id:deviance" for the given fonts.
    void answer(const QList<QPair<int, QString>> &lines, int run = 0)
    {
        QString text;
        for (const auto &line : lines)
            text += QStringLiteral("%1:%2\n").arg(line.first).arg(line.second);
        programs.setOutput(text, run);
    }

    groupstest::Library library;
    FakePrograms programs;
    std::unique_ptr<OrvSimilarityWrapper> driver;
    QList<int> ids;
};

// A source whose searches take a while: each waits 300 ms on the pool
// before it asks the repository.
class SlowSource : public FontGroup
{
public:
    explicit SlowSource(FontCollectionInterfacePtr source) : FontGroup(std::move(source), QStringLiteral("slow")) {}

    FindMathingFontsCommandPtr createFindMatchingFontsCommand(SearchCriteriaPtr criteria, bool idsOnly) override
    {
        ++searches;
        QThread::msleep(300);
        return FontGroup::createFindMatchingFontsCommand(std::move(criteria), idsOnly);
    }
    std::atomic<int> searches{0};
};

} // namespace

class TestSimilarFontsGroup : public QObject
{
    Q_OBJECT

private slots:
    // Each method sends its name and its sample characters; an unknown one
    // has none and ends at once without asking the finder.
    void methods_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("characters");
        QTest::newRow("1") << 1 << "similar" << "htlaf";
        QTest::newRow("2") << 2 << "harsfam" << "QhltGMJKaWf";
        QTest::newRow("3") << 3 << "harcont" << "QhltGMJKaWf";
        QTest::newRow("4") << 4 << "harbody" << "QhltGMJKaWf";
        QTest::newRow("5") << 5 << "harhead" << "QhltGMJKaWf";
        QTest::newRow("6") << 6 << "smartall" << "htlaf";
        QTest::newRow("7") << 7 << "smartbody" << "htlaf";
        QTest::newRow("8") << 8 << "smarthead" << "htlaf";
        QTest::newRow("0") << 0 << "" << "";
        QTest::newRow("9") << 9 << "" << "";
    }

    void methods()
    {
        QFETCH(int, method);
        QFETCH(QString, mode);
        QFETCH(QString, characters);
        Setup setup;
        setup.programs.makeFeatures();
        setup.answer({{setup.ids.at(1), "0.25"}, {setup.ids.at(0), "-1"}});
        const SimilarFontsGroupPtr group = setup.group(method, {setup.ids.at(3), setup.ids.at(1)});
        QCOMPARE(group->name(), QStringLiteral("some name"));
        QCOMPARE(group->sampleCharacters(), characters);
        QCOMPARE(group->fontIds().size(), mode.isEmpty() ? 0 : 2);
        QVERIFY(group->searched());
        if (mode.isEmpty()) {
            QCOMPARE(setup.programs.runs(QStringLiteral("finder")), 0);
            QVERIFY(group->similarityRanks().isEmpty());
            return;
        }
        const QStringList arguments = setup.programs.arguments(QStringLiteral("finder"), 1);
        QCOMPARE(arguments.at(3), characters);
        QCOMPARE(arguments.at(5), QString::number(setup.ids.at(0)));
        QCOMPARE(arguments.at(7), QStringLiteral("10000"));
        QCOMPARE(arguments.at(11), mode);
        QCOMPARE(setup.programs.input(QStringLiteral("finder"), 1),
                 QStringLiteral("%1,%2\n").arg(setup.ids.at(3)).arg(setup.ids.at(1)).toUtf8());
        QCOMPARE(group->referenceFont()->id(), setup.ids.at(0));
    }

    // The first query runs the search and waits; later ones re-filter the
    // members without the finder. Members keep the source's order; ranks
    // follow the deviances, a font outside the library keeps its rank, and
    // a font outside the answer reads 0.
    void firstQuerySearchesOnce()
    {
        Setup setup;
        setup.programs.makeFeatures();
        const QList<int> &ids = setup.ids;
        setup.answer({{ids.at(3), "0.75"}, {ids.at(0), "-1"}, {99999, "0.5"}, {ids.at(2), "0.125"}});
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::Similar);
        QCOMPARE(group->fontCount(), 3);
        QCOMPARE(groupstest::sorted(group->fontIds()), groupstest::sorted({ids.at(0), ids.at(2), ids.at(3)}));
        QVERIFY(group->contains(ids.at(2)));
        QVERIFY(!group->contains(ids.at(1)));
        QCOMPARE(group->fonts().size(), 3);
        QCOMPARE(setup.programs.runs(QStringLiteral("finder")), 1);

        const QHash<int, int> ranks = group->similarityRanks();
        QCOMPARE(ranks.size(), 4);
        QCOMPARE(ranks.value(ids.at(0)), 0);
        QCOMPARE(ranks.value(ids.at(2)), 1);
        QCOMPARE(ranks.value(99999), 2);
        QCOMPARE(ranks.value(ids.at(3)), 3);
        QCOMPARE(group->similarityRank(setup.library.repository->font(ids.at(1))), 0);
        QCOMPARE(group->similarityRank(setup.library.repository->font(ids.at(3))), 3);
        QCOMPARE(group->referenceFont()->id(), ids.at(0));

        // Fonts added to the source stay out; removed members leave.
        QVERIFY(setup.library.remove(ids.at(2)));
        ORV_TRY_COMPARE(groupstest::sorted(group->fontIds()), groupstest::sorted({ids.at(0), ids.at(3)}));
        setup.library.addFile(groupstest::systemFaces().at(6), 2000);
        QTest::qWait(50);
        QCOMPARE(group->fontCount(), 2);
        QCOMPARE(setup.programs.runs(QStringLiteral("finder")), 1);
    }

    // Equal deviances take consecutive ranks in either order.
    void equalDeviances()
    {
        Setup setup;
        setup.programs.makeFeatures();
        const QList<int> &ids = setup.ids;
        setup.answer({{ids.at(0), "-1"}, {ids.at(1), "0.5"}, {ids.at(4), "0.5"}, {ids.at(2), "0.9"}});
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::Similar);
        QCOMPARE(group->fontCount(), 4);
        const QHash<int, int> ranks = group->similarityRanks();
        QCOMPARE(QSet<int>({ranks.value(ids.at(1)), ranks.value(ids.at(4))}), QSet<int>({1, 2}));
        QCOMPARE(ranks.value(ids.at(2)), 3);
    }

    // A font the first search's criteria leave out is not in its result but
    // stays a member with its rank: a later search without those criteria
    // (the search text cleared) or with others finds it again.
    void criteriaFilterKeepsRank()
    {
        Setup setup;
        setup.programs.makeFeatures();
        const QList<int> &ids = setup.ids;
        setup.answer({{ids.at(0), "-1"}, {ids.at(1), "0.5"}, {ids.at(2), "0.25"}});
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::Similar);
        const QString excluded = setup.library.repository->font(ids.at(2))->familyName();
        SearchCriteriaPtr criteria = SearchCriteria::createAnd();
        criteria->addChild(SearchCriteria::createNotEqual(QStringLiteral("familyName"), excluded));
        const FindMathingFontsCommandPtr command = group->createFindMatchingFontsCommand(criteria, false);
        command->start();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        QCOMPARE(command->fonts().size(), 2);
        // The members are replaced and count as searched: no second run.
        QCOMPARE(groupstest::sorted(group->fontIds()), groupstest::sorted({ids.at(0), ids.at(1), ids.at(2)}));
        QCOMPARE(setup.programs.runs(QStringLiteral("finder")), 1);
        QCOMPARE(group->similarityRanks().value(ids.at(2)), 1);
        QCOMPARE(group->similarityRanks().value(ids.at(1)), 2);

        const auto search = [&group](SearchCriteriaPtr criteria) {
            const FindMathingFontsCommandPtr next = group->createFindMatchingFontsCommand(std::move(criteria), true);
            next->start();
            next->waitForFinished();
            return groupstest::sorted(next->fontIds());
        };
        QCOMPARE(search(SearchCriteria::createAnd()), groupstest::sorted({ids.at(0), ids.at(1), ids.at(2)}));
        SearchCriteriaPtr only = SearchCriteria::createAnd();
        only->addChild(SearchCriteria::createEqual(QStringLiteral("familyName"), excluded));
        QVERIFY(search(only).contains(ids.at(2)));
        QVERIFY(!search(only).contains(ids.at(3))); // never ranked
        QCOMPARE(setup.programs.runs(QStringLiteral("finder")), 1);
    }

    // No folder and no extractor: Finished, empty, no ranks.
    void driverErrorEndsEmptyAndFinished()
    {
        Setup setup;
        QFile::remove(setup.programs.extractorPath());
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::HarmonyBody);
        const FindMathingFontsCommandPtr command =
            group->createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
        command->start();
        // The answer came at once; the wait still ends with the search.
        QCOMPARE(qSharedPointerCast<FindSimilarFontsCommand>(command)->status(), 3);
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
        QVERIFY(command->fontIds().isEmpty());
        QVERIFY(group->fontIds().isEmpty());
        QVERIFY(group->similarityRanks().isEmpty());
        QVERIFY(group->referenceFont().isNull());
    }

    // A cancel before the answer ends the wait; the later answer is ignored.
    void cancelBeforeAnswer()
    {
        Setup setup;
        setup.programs.makeFeatures();
        setup.programs.setDelay(QStringLiteral("finder"), QStringLiteral("0.3"));
        setup.answer({{setup.ids.at(0), "-1"}});
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::Similar);
        const FindMathingFontsCommandPtr command =
            group->createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->start();
        QTimer::singleShot(50, command.data(), [&command] { command->cancel(); });
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        ORV_TRY_VERIFY(setup.programs.events().contains(QStringLiteral("finder end 1")));
        QTest::qWait(100);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QCOMPARE(qSharedPointerCast<FindSimilarFontsCommand>(command)->status(), 1);
        QCOMPARE(states.size(), 2); // Running, Canceled
        QVERIFY(group->similarityRanks().isEmpty());
        QVERIFY(!group->searched());
    }

    // A cancel while the search of the source runs: the command stays
    // Canceled and takes no result when that search ends.
    void cancelWhileSourceSearchRuns()
    {
        Setup setup;
        setup.programs.makeFeatures();
        setup.answer({{setup.ids.at(0), "-1"}, {setup.ids.at(1), "0.5"}});
        const QSharedPointer<SlowSource> source(new SlowSource(setup.library.repository));
        const FindSimilarFontsCommandPtr command(new FindSimilarFontsCommand(
            source, *setup.driver, setup.ids.at(0), QStringLiteral("htlaf"), 100, {}, SimilarFontsGroup::Similar,
            SearchCriteria::createAnd(), true));
        QSignalSpy states(command.data(), &AbstractAsynchronousCommand::stateChanged);
        command->start();
        ORV_TRY_VERIFY(source->searches == 1);
        QCOMPARE(command->status(), 0);
        command->cancel();
        command->waitForFinished();
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QTest::qWait(600);
        QCOMPARE(command->state(), AbstractAsynchronousCommand::Canceled);
        QVERIFY(command->fontIds().isEmpty());
        QCOMPARE(states.size(), 2); // Running, Canceled
        QCOMPARE(command->deviances().size(), 2);
    }

    // Destroying a waiting command spins no event loop: it returns at once
    // and ends the finder.
    void destroyingWaitingCommand()
    {
        Setup setup;
        setup.programs.makeFeatures();
        setup.programs.setDelay(QStringLiteral("finder"), QStringLiteral("30"));
        const SimilarFontsGroupPtr group = setup.group(SimilarFontsGroup::Similar);
        FindMathingFontsCommandPtr command = group->createFindMatchingFontsCommand(SearchCriteria::createAnd(), true);
        command->start();
        ORV_TRY_VERIFY(setup.programs.events().contains(QStringLiteral("finder start 1")));
        bool posted = false;
        QTimer::singleShot(0, [&posted] { posted = true; });
        command.clear();
        group->createFindMatchingFontsCommand(SearchCriteria::createAnd(), true); // drops the group's hold
        QVERIFY(!posted); // no events were processed
        QVERIFY(!QFile::exists(setup.programs.featuresFolder() + QStringLiteral(".lock")));
        QTest::qWait(100);
        QVERIFY(!setup.programs.events().contains(QStringLiteral("finder end 1")));
    }
};

ORV_REGISTER_TEST(TestSimilarFontsGroup)

#include "tst_similarfontsgroup.moc"

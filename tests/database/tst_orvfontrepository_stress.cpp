/*
 * Drives one OrvFontRepository from six threads at once and then checks that the repository, its
 * cache and the relational store still hold the same fonts. Writes enter through the repository,
 * which works on a cached strategy laid over a relational one, and the test keeps a pointer to
 * both layers so that it can compare them afterwards. The main thread adds the first fonts, starts
 * one thread per kind of work and delivers queued signals until the threads have ended. The final
 * checks depend on that order: they read the list of removed ids and the counters without a lock,
 * because nothing else runs by then.
 */
#include "orvtest.h"

#include "cachedfontrepositorystrategy.h"
#include "fakefontmanagerstrategy.h"
#include "fontdatabase.h"
#include "orvfontrepository.h"
#include "orvuserdatabase.h"
#include "relationalfontrepositorystrategy.h"
#include "searchcriteria.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using orvane::systemfm::Permanent;
using orvane::systemfm::Temporary;

namespace {

// A handful of file hashes, so that many fonts are duplicates of each other.
StaticFontPtr stressFont(int serial, QRandomGenerator &random)
{
    // The serial goes into the file name, so no two fonts share a path. Serial 9, for example,
    // gives /stress/2/font9.ttf in family "Stress 4", since 9 % 7 is 2 and 9 % 5 is 4.
    StaticFontPtr font(new vez::StaticFont);
    font->setFileName(QStringLiteral("/stress/%1/font%2.ttf").arg(serial % 7).arg(serial));
    // Pads a number from 0 to 11 with leading zeros to 40 characters, the length of a SHA-1 in
    // hex. With two face indexes there are at most 24 pairs of hash and face, so the 60 fonts
    // added at the start must repeat some of them.
    font->setFileHash(QStringLiteral("%1").arg(random.bounded(12), 40, 10, QLatin1Char('0')));
    font->setFaceIndex(random.bounded(2));
    font->setFamilyName(QStringLiteral("Stress %1").arg(serial % 5));
    font->setFoundry(QStringLiteral("Foundry %1").arg(random.bounded(4)));
    font->setFormat(QStringLiteral("ttf"));
    font->setFileExists(true);
    return font;
}

// Draws with replacement: the same font may appear twice in the result, and callers pass such
// lists on to removeFonts() and updateFonts(). An empty input gives an empty result, because at()
// would have no valid index.
QList<StaticFontPtr> pick(const QList<StaticFontPtr> &fonts, int count, QRandomGenerator &random)
{
    QList<StaticFontPtr> picked;
    for (int i = 0; i < count && !fonts.isEmpty(); ++i)
        picked.append(fonts.at(random.bounded(fonts.size())));
    return picked;
}

SearchCriteriaPtr andOf(const QList<SearchCriteriaPtr> &children)
{
    SearchCriteriaPtr root = SearchCriteria::createAnd();
    for (const SearchCriteriaPtr &child : children)
        root->addChild(child);
    return root;
}

} // namespace

class TestOrvFontRepositoryStress : public QObject
{
    Q_OBJECT

private slots:
    // Readers, writers, searches, activity changes and held-back signals from
    // several threads at once, for a few seconds: every thread gets through,
    // and afterwards the repository, the cache and the database agree.
    void concurrentReadsWritesAndSearches()
    {
        // Declared first and so destroyed last: the directory goes after the objects declared
        // below it, which work on files inside it.
        QTemporaryDir dir;
        FakeFontManagerStrategy *system = FakeFontManagerStrategy::install();
        auto database = QSharedPointer<FontDatabase>::create(dir.filePath("vez.db"));
        auto relational = QSharedPointer<RelationalFontRepositoryStrategy>::create(database);
        const FontRepositoryStrategyPtr cached(new CachedFontRepositoryStrategy(relational));
        const OrvUserDatabasePtr userDatabase = OrvUserDatabasePtr::create();
        QVERIFY(userDatabase->open(dir.filePath("user.db")));
        OrvFontRepository repository(cached, userDatabase);

        // Shared by the first fill and the adder, and read by the system thread. Relaxed order is
        // enough, because the numbers need to be unique and nothing else is published through
        // them.
        QAtomicInt serial(0);
        QList<int> removedIds; // of removed newest fonts; only the remover writes it
        // The fixed seed gives every thread the same random sequence in each run; how the threads
        // interleave still differs. The generator is used on the main thread alone, which draws a
        // seed for each worker before that worker exists.
        QRandomGenerator seeds(20261212);
        {
            QRandomGenerator random(seeds.generate());
            QList<StaticFontPtr> initial;
            // Sixty fonts lie above both of the remover's limits, 20 and 40, so it can remove from
            // its first round without waiting for the adder.
            for (int i = 0; i < 60; ++i)
                initial.append(stressFont(serial.fetchAndAddRelaxed(1), random));
            repository.addFonts(initial);
            for (const StaticFontPtr &font : qAsConst(initial))
                userDatabase->addFont(font->fontHash(), 0, 0, false);
        }

        QAtomicInt signalsReceived(0);
        // The connections use this test object as context, which lives in the main thread. A
        // signal emitted by a worker is therefore queued and counted when the main thread
        // processes events.
        auto countSignal = [&signalsReceived] { signalsReceived.ref(); };
        connect(&repository, &OrvFontRepository::fontsAdded, this, countSignal);
        connect(&repository, &OrvFontRepository::fontsChanged, this, countSignal);
        connect(&repository, &OrvFontRepository::fontsRemoved, this, countSignal);
        connect(&repository, &OrvFontRepository::fontCountChanged, this, countSignal);

        // The workers read this clock to know when to stop, the main thread to notice a stuck
        // worker. It is started before any thread exists and not restarted, so the threads share
        // it without a lock.
        QElapsedTimer clock;
        clock.start();
        // A few seconds in CI; ORV_STRESS_MS asks for a longer run by hand.
        const qint64 runFor = qEnvironmentVariableIsSet("ORV_STRESS_MS")
            ? qEnvironmentVariable("ORV_STRESS_MS").toLongLong() : 3000;
        using Work = std::function<void(QRandomGenerator &)>;
        // One thread repeats each body, so a body never overlaps itself, though it overlaps the
        // five others. That is why the remover can append to removedIds without a lock. The bodies
        // capture locals of this function by reference, so the function must not return while a
        // worker runs. The name serves the round summary and the deadlock message.
        const std::vector<std::pair<const char *, Work>> work = {
            {"adder", [&](QRandomGenerator &random) {
                QList<StaticFontPtr> fonts;
                for (int i = 0; i < 3; ++i)
                    fonts.append(stressFont(serial.fetchAndAddRelaxed(1), random));
                // About one round in four holds signals back, as a scan would. The same flag
                // decides on the flush below, so each deferral made here is matched by one flush.
                const bool scan = random.bounded(4) == 0;
                if (scan)
                    repository.deferNotifications();
                repository.addFonts(fonts);
                for (const StaticFontPtr &font : qAsConst(fonts))
                    userDatabase->addFont(font->fontHash(), 0, 0, false);
                if (scan)
                    repository.flushDeferredNotifications();
            }},
            {"remover", [&](QRandomGenerator &random) {
                // Now and then the newest font, racing the adder, whose next
                // font must not take its id over.
                const QList<StaticFontPtr> fonts = repository.fonts();
                // On an empty list this is cend(). It is dereferenced only in a branch that needs
                // more than 20 fonts.
                const auto newest = std::max_element(fonts.cbegin(), fonts.cend(),
                    [](const StaticFontPtr &a, const StaticFontPtr &b) { return a->id() < b->id(); });
                // The limits keep the library from running empty. With 30 fonts a round removes
                // the newest one time in three and otherwise the first; with 50 it removes two
                // picked fonts instead of the first, or a single one if the same font was picked
                // twice.
                if (fonts.size() <= 20) {
                    QThread::msleep(1); // let the adder catch up
                } else if (random.bounded(3) == 0) {
                    // Read before the removal, so that the recorded id does not depend on what
                    // removeFont() does to the font object.
                    const int id = (*newest)->id();
                    repository.removeFont(*newest);
                    removedIds.append(id);
                } else if (fonts.size() > 40) {
                    repository.removeFonts(pick(fonts, 2, random));
                } else {
                    repository.removeFont(fonts.first());
                }
            }},
            {"updater", [&](QRandomGenerator &random) {
                // Another thread may remove a picked font before the update below reaches the
                // repository. Such late updates are part of the load, and the stores must still
                // agree at the end.
                const QList<StaticFontPtr> fonts = pick(repository.fonts(), 3, random);
                for (const StaticFontPtr &font : fonts) {
                    font->setHidden(random.bounded(2) == 1);
                    font->setUserNote(random.bounded(2) ? QStringLiteral("note %1").arg(random.bounded(5)) : QString());
                    font->setUserRanking(random.bounded(6));
                    font->setActivityType(random.bounded(3));
                }
                repository.updateFonts(fonts, {"isHidden", "userNote", "userRanking", "activityType"});
                if (!fonts.isEmpty())
                    repository.updateFont(fonts.first(), {"userDefinedFamilyName", "fileExists"});
            }},
            {"searcher", [&](QRandomGenerator &random) {
                repository.findMatchingFonts(andOf({SearchCriteria::createGreater("activityType", 0),
                                                    SearchCriteria::createEqual("isHidden", false),
                                                    SearchCriteria::createStartsWith("familyName", "Stress", Qt::CaseSensitive)}));
                repository.findMatchingFontIds(andOf({SearchCriteria::createGreater("duplicateCount", 0)}));
                const FindMathingFontsCommandPtr command =
                    repository.createFindMatchingFontsCommand(andOf({SearchCriteria::createEqual("isHidden", true)}), true);
                command->start();
                // Half of the searches are cancelled right after the start. Both kinds are waited
                // for, so no search of this thread runs on into its next round.
                if (random.bounded(2))
                    command->cancel();
                command->waitForFinished();
            }},
            {"reader", [&](QRandomGenerator &random) {
                // The ids are a snapshot: the one looked up next may be gone by then, so the
                // result is not checked.
                const QList<int> ids = repository.fontIds();
                if (!ids.isEmpty())
                    repository.font(ids.at(random.bounded(ids.size())));
                repository.foundries();
                repository.fontCount();
                repository.faceIndexesByFileName();
                repository.contains(random.bounded(200));
            }},
            {"system", [&](QRandomGenerator &random) {
                // A path names an existing font only if the folder fits the number. For i = 3 and
                // number 10 it is /stress/3/font10.ttf, which serial 10 produced; number 11 in
                // that folder belongs to no font. So the active set mixes known and unknown files.
                QSet<FakeFontManagerStrategy::Descriptor> active;
                for (int i = 0; i < 10; ++i)
                    active.insert(FakeFontManagerStrategy::active(
                        QStringLiteral("/stress/%1/font%2.ttf").arg(i % 7).arg(random.bounded(serial.loadRelaxed() + 1)),
                        random.bounded(2) ? Temporary : Permanent));
                system->setActive(active); // reaches the repository through its own thread
                repository.updateActiveFontsList(); // and straight from this one
            }},
        };

        std::vector<std::unique_ptr<QThread>> threads;
        // Each counter is allocated on its own, so the pointer given to a thread stays valid when
        // the vector grows and moves its elements.
        std::vector<std::unique_ptr<QAtomicInt>> rounds;
        for (const auto &entry : work) {
            rounds.emplace_back(new QAtomicInt(0));
            QAtomicInt *count = rounds.back().get();
            const Work body = entry.second;
            const quint32 seed = seeds.generate();
            threads.emplace_back(QThread::create([body, count, seed, &clock, runFor] {
                QRandomGenerator random(seed);
                // The time is checked between rounds, so a thread may run past the limit by the
                // length of one round.
                while (clock.elapsed() < runFor) {
                    body(random);
                    count->ref();
                }
            }));
            threads.back()->start();
        }

        // This thread keeps delivering queued signals meanwhile. A thread that
        // is still busy long after the others stopped is stuck.
        const qint64 limit = runFor + 60000;
        auto allFinished = [&threads] {
            for (const auto &thread : threads) {
                if (!thread->isFinished())
                    return false;
            }
            return true;
        };
        while (!allFinished()) {
            if (clock.elapsed() > limit) {
                // Names the first thread that has not finished. qFatal() ends the process, so the
                // locals still used by the stuck thread are not destroyed under it. With the
                // default run time this happens after 63 seconds.
                for (std::size_t i = 0; i < threads.size(); ++i) {
                    if (!threads.at(i)->isFinished())
                        qFatal("The %s thread is stuck: deadlock", work.at(i).first);
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        // The last signals may have been queued after the loop's final pass; this delivers them
        // before they are counted.
        QCoreApplication::processEvents();

        QStringList done;
        for (std::size_t i = 0; i < work.size(); ++i) {
            // A thread without a single finished round would leave its kind of work untested while
            // the comparisons below still passed.
            QVERIFY2(rounds.at(i)->loadRelaxed() > 0, work.at(i).first);
            done.append(QStringLiteral("%1 %2").arg(QLatin1String(work.at(i).first)).arg(rounds.at(i)->loadRelaxed()));
        }
        qInfo().noquote() << "rounds:" << done.join(QStringLiteral(", "));
        QVERIFY(signalsReceived.loadRelaxed() > 0);

        // The library agrees with itself and with the database, font by font.
        repository.flushDeferredNotifications();
        QCOMPARE(repository.fontCount(), relational->fontCount());
        QCOMPARE(repository.fontCount(), repository.fonts().size());
        // Takes the list by value and sorts the copy: the layers must hold the same ids, in
        // whatever order they return them.
        auto sorted = [](QList<int> ids) {
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        const QList<int> storedIds = sorted(relational->allFontIds());
        QCOMPARE(sorted(repository.fontIds()), storedIds);
        QCOMPARE(sorted(cached->allFontIds()), storedIds);
        for (int id : storedIds) {
            // Equal id lists do not prove equal content, so the cache's font is compared with the
            // one read past the cache.
            const StaticFontPtr held = cached->font(id);
            const StaticFontPtr stored = relational->font(id);
            QCOMPARE(held->fontHash(), stored->fontHash());
            QCOMPARE(held->familyName(), stored->familyName());
        }
        // A removed newest font's id went to no later font.
        QVERIFY(!removedIds.isEmpty());
        for (int id : qAsConst(removedIds))
            QVERIFY2(!storedIds.contains(id), qPrintable(QString::number(id)));
        // Counts the fonts per duplicate key. A font's duplicateCount leaves out the font itself:
        // three fonts with one key must each report 2, and a font alone with its key 0.
        QHash<QString, int> perKey;
        const QList<StaticFontPtr> fonts = repository.fonts();
        for (const StaticFontPtr &font : fonts)
            ++perKey[OrvFontRepository::duplicateKey(font)];
        for (const StaticFontPtr &font : fonts)
            QCOMPARE(font->duplicateCount(), perKey.value(OrvFontRepository::duplicateKey(font)) - 1);
        QSet<QString> foundries;
        for (const StaticFontPtr &font : fonts)
            foundries.insert(font->foundry());
        // Compared as sets, because the order of the list does not matter here.
        const QStringList listed = repository.foundries();
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), foundries);

        FakeFontManagerStrategy::install();
    }
};

ORV_REGISTER_TEST(TestOrvFontRepositoryStress)
#include "tst_orvfontrepository_stress.moc"

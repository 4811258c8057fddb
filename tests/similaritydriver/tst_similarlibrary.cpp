#include "orvtest.h"
#include "testwait.h"

#include "featureinvalidatorinterface.h"
#include "searchcriteria.h"
#include "similarfontsgroup.h"
#include "similarlibrary.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

using librarytest::SimilarLibrary;

namespace {

const char *const modes[] = {"similar", "harsfam", "harcont", "harbody", "harhead", "smartall", "smartbody", "smarthead"};

// The group's ranked fonts, best first.
QList<int> rankedIds(const SimilarFontsGroup &group)
{
    const QHash<int, int> ranks = group.similarityRanks();
    QList<int> ids = ranks.keys();
    std::sort(ids.begin(), ids.end(), [&ranks](int a, int b) { return ranks.value(a) < ranks.value(b); });
    return ids;
}

} // namespace

class TestSimilarLibrary : public QObject
{
    Q_OBJECT

    SimilarLibrary m_library;
    int m_query = -1;

    // The finder's own ranking for a method, as "id:deviance" lines, and
    // the group's ranking written the same way with the finder's deviance
    // of each font: equal when the order is the same up to ties.
    void compareWithFinder(const SimilarFontsGroup &group, const QString &mode)
    {
        const QStringList lines = m_library.findSimilar(mode, group.sampleCharacters(), m_query);
        QVERIFY2(!lines.isEmpty(), qPrintable(mode));
        QHash<int, QString> deviances;
        QStringList finderDeviances;
        for (const QString &line : lines) {
            deviances.insert(line.section(QLatin1Char(':'), 0, 0).toInt(), line.section(QLatin1Char(':'), 1));
            finderDeviances.append(line.section(QLatin1Char(':'), 1));
        }
        const QList<int> ranked = rankedIds(group);
        QStringList groupDeviances;
        for (int id : ranked)
            groupDeviances.append(deviances.value(id, QStringLiteral("missing")));
        QCOMPARE(groupDeviances, finderDeviances);
        QCOMPARE(QSet<int>(ranked.cbegin(), ranked.cend()), QSet<int>(deviances.keyBegin(), deviances.keyEnd()));
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(orvtest::programPath(QStringLiteral("orvfindsimilar"))))
            QSKIP("the similarity programs are not built");
        const QStringList faces = librarytest::libraryFaces();
        QVERIFY(faces.size() >= 40);
        QVERIFY(m_library.build(faces));
        m_query = m_library.idOf(QStringLiteral("DejaVuSans.ttf"));
        QVERIFY(m_query > 0);
    }

    // Each method through the group: the folder is extracted on first use,
    // the ranking equals orvfindsimilar's own, the members are the ranked
    // library fonts, and where the method compares with a query font that
    // font comes first.
    void eachMethod_data()
    {
        QTest::addColumn<int>("method");
        for (int method = 1; method <= 8; ++method)
            QTest::newRow(modes[method - 1]) << method;
    }

    void eachMethod()
    {
        QFETCH(int, method);
        std::unique_ptr<OrvSimilarityWrapper> driver(m_library.makeDriver());
        const SimilarFontsGroupPtr group(
            new SimilarFontsGroup(m_library.library.repository, driver.get(), m_query, 10000, {}, method));
        const QList<int> members = group->fontIds();
        QVERIFY(driver->featuresExist());
        const QList<int> ranked = rankedIds(*group);
        // Harmony picks a partner or a few, smart choice a short list.
        QVERIFY2(ranked.size() >= (method <= 5 ? 2 : 1), qPrintable(QString::number(ranked.size())));
        QCOMPARE(groupstest::sorted(members), groupstest::sorted(ranked));
        if (method <= 5) {
            QCOMPARE(ranked.first(), m_query);
            QCOMPARE(group->referenceFont()->id(), m_query);
        }
        compareWithFinder(*group, QString::fromLatin1(modes[method - 1]));
    }

    // Similar to DejaVu Sans: the other upright DejaVu Sans faces of regular
    // and bold weight come before every serif and script face, and the
    // DejaVu Sans faces as a whole (obliques and the extra light one too)
    // rank far better on average.
    void similarDejaVuSans()
    {
        std::unique_ptr<OrvSimilarityWrapper> driver(m_library.makeDriver());
        SimilarFontsGroup group(m_library.library.repository, driver.get(), m_query, 10000, {},
                                SimilarFontsGroup::Similar);
        QVERIFY(!group.fontIds().isEmpty());
        const QList<int> ranked = rankedIds(group);
        QStringList names;
        int lastDejaVuSans = -1;
        int firstSerifOrScript = ranked.size();
        double familyRanks = 0, familyCount = 0, otherRanks = 0, otherCount = 0;
        for (int rank = 0; rank < ranked.size(); ++rank) {
            const QString name = m_library.nameOf(ranked.at(rank));
            names.append(name);
            const bool family =
                name.startsWith(QLatin1String("DejaVuSans")) && !name.startsWith(QLatin1String("DejaVuSansMono"));
            if (family && !name.contains(QLatin1String("Oblique")) && !name.contains(QLatin1String("ExtraLight")))
                lastDejaVuSans = rank;
            const bool serif = name.contains(QLatin1String("Serif")) || name.startsWith(QLatin1String("NimbusRoman"))
                || name.startsWith(QLatin1String("C059"));
            const bool script = name.startsWith(QLatin1String("Z003")) || name.startsWith(QLatin1String("Kristi"))
                || name.contains(QLatin1String("Script"));
            if ((serif || script) && firstSerifOrScript == ranked.size())
                firstSerifOrScript = rank;
            if (family && rank > 0) {
                familyRanks += rank;
                ++familyCount;
            } else if (serif || script) {
                otherRanks += rank;
                ++otherCount;
            }
        }
        const QByteArray order = names.join(QLatin1String(", ")).toUtf8();
        QCOMPARE(names.first(), QStringLiteral("DejaVuSans.ttf"));
        QVERIFY2(lastDejaVuSans >= 3 && lastDejaVuSans < firstSerifOrScript, order.constData());
        QCOMPARE(familyCount, 8.0);
        QVERIFY2(familyRanks / familyCount + 5 < otherRanks / otherCount, order.constData());
    }

    // Searches two at a time while another thread invalidates the folder
    // (as the scanner does after each stored batch) and now and then a
    // search is dropped while its program runs: every search ends, with
    // exactly the ranking of a whole folder. 3 s; ORV_STRESS_SECONDS for
    // longer.
    void stressInvalidationDuringSearches()
    {
        const int seconds = qEnvironmentVariableIsSet("ORV_STRESS_SECONDS")
            ? qEnvironmentVariableIntValue("ORV_STRESS_SECONDS") : 3;
        std::unique_ptr<OrvSimilarityWrapper> service(m_library.makeDriver());
        const FontCollectionInterfacePtr source = m_library.library.repository;
        const int methods[] = {SimilarFontsGroup::Similar, SimilarFontsGroup::HarmonyBody};
        auto makeCommand = [&](int method) {
            return FindSimilarFontsCommandPtr(new FindSimilarFontsCommand(
                source, *service, m_query, SimilarFontsGroup::sampleCharacters(method), 10000, {}, method,
                SearchCriteria::createAnd(), true));
        };
        auto run = [](const FindSimilarFontsCommandPtr &command) {
            return orvtest::waitFor([&command] { return command->state() != AbstractAsynchronousCommand::Running; });
        };
        QHash<int, QHash<int, double>> expected;
        for (int method : methods) {
            const FindSimilarFontsCommandPtr command = makeCommand(method);
            command->start();
            QVERIFY(run(command));
            QCOMPARE(command->status(), 0);
            expected.insert(method, command->deviances());
            QVERIFY(!expected.value(method).isEmpty());
        }

        std::atomic<bool> stop{false};
        std::atomic<int> invalidations{0};
        // The scanner calls the service's driver through its interface.
        FeatureInvalidatorInterface *invalidator = service->featureInvalidator();
        QThread *scanner = QThread::create([&] {
            while (!stop) {
                invalidator->invalidateFeatures();
                ++invalidations;
                QThread::msleep(15 + invalidations % 40);
            }
        });
        scanner->start();

        QElapsedTimer clock;
        clock.start();
        int rounds = 0;
        while (clock.elapsed() < seconds * 1000) {
            QList<FindSimilarFontsCommandPtr> commands{makeCommand(methods[0]), makeCommand(methods[1])};
            for (const FindSimilarFontsCommandPtr &command : qAsConst(commands))
                command->start();
            if (rounds % 4 == 3) {
                FindSimilarFontsCommandPtr dropped = makeCommand(methods[0]);
                dropped->start();
                QTest::qWait(5);
                dropped.clear();
            }
            for (int i = 0; i < commands.size(); ++i) {
                const FindSimilarFontsCommandPtr &command = commands.at(i);
                QVERIFY2(run(command), "a search did not end");
                QCOMPARE(command->state(), AbstractAsynchronousCommand::Finished);
                QCOMPARE(command->status(), 0);
                QCOMPARE(command->deviances(), expected.value(methods[i]));
            }
            ++rounds;
        }
        stop = true;
        QVERIFY(scanner->wait(orvtest::HangMs));
        delete scanner;
        qDebug() << "stress:" << rounds << "rounds," << invalidations << "invalidations";
        QVERIFY(rounds > 0 && invalidations > 0);
        QVERIFY(!QFile::exists(m_library.featuresFolder() + QStringLiteral(".lock")));
    }
};

ORV_REGISTER_TEST(TestSimilarLibrary)

#include "tst_similarlibrary.moc"

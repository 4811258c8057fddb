/*
 * Checks the distance arithmetic behind font matching, from single features up to rankings and
 * scores. A query is compared with the rows of a byte table, one table per character, and the
 * distances add up in a list of index and distance records, which is then sorted and cut to the
 * best matches. Feature differences are divided by per-feature maxima. NaN, FLT_MAX and infinity
 * have separate meanings along this path, and many cases pin how they pass from one step to the
 * next. The last tests write whole sets to a temporary folder and read them back.
 */
#include "orvtest.h"

#include "featurevectors.h"
#include "referenceset.h"
#include "referencesetbuilder.h"
#include "similaritykernel.h"
#include "smartchoice.h"

#include <QTemporaryDir>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace sim;
using managementtest::filled;

// Needed for the test columns of this type, and has to stand at global scope.
Q_DECLARE_METATYPE(QVector<float>)

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Takes the vector by value, so the caller's own stays as it was and calls can be nested.
QVector<float> withValue(QVector<float> vector, int index, float value)
{
    vector[index] = value;
    return vector;
}

// Rows follow each other without a gap, as in a set's table file, so row i starts at i *
// FeatureRowBytes.
QByteArray tableOf(const QList<QVector<float>> &rows)
{
    QByteArray table;
    for (const QVector<float> &row : rows)
        table += featuresToBytes(row);
    return table;
}

} // namespace

class TestSimilarityKernel : public QObject
{
    Q_OBJECT

private slots:
    void accumulate_data()
    {
        QTest::addColumn<QVector<float>>("query");
        QTest::addColumn<QVector<float>>("row");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("expected");

        const QVector<float> half = filled(0.5f);
        QTest::newRow("row equal to the query") << half << half << 0.0 << 0.0;
        // The test uses 0.5 for each maximum, so the one difference counts |0.5 - 0.25| / 0.5 =
        // 0.5.
        QTest::newRow("one feature apart") << half << withValue(half, 7, 0.25f) << 0.0 << 0.5;
        // The new term is |0.5 - 1| / 0.5 = 1, added to the 2 already there.
        QTest::newRow("adds to the earlier characters") << half << withValue(half, 0, 1.0f) << 2.0 << 3.0;
        // The other 60 features differ too, yet none of them counts: one NaN in the query makes
        // the whole character drop out.
        QTest::newRow("NaN in the query leaves the record") << withValue(half, 3, NaN) << filled(0.0f) << 4.0
                                                           << 4.0;
        // A NaN on the reference side is treated differently: FLT_MAX replaces the distance, the
        // mark for a font that cannot be compared.
        QTest::newRow("NaN in the reference row") << half << withValue(half, 60, NaN) << 1.0 << double(FLT_MAX);
        QTest::newRow("uncomparable stays uncomparable") << half << filled(0.0f) << double(FLT_MAX)
                                                         << double(FLT_MAX);
        // FLT_MAX / 0.5 exceeds the float range, so the sum is infinite and not the FLT_MAX mark.
        // bestMatches relies on the difference: infinity still ranks, FLT_MAX does not.
        QTest::newRow("missing-glyph query") << filled(FLT_MAX) << half << 0.0
                                             << std::numeric_limits<double>::infinity();
    }

    void accumulate()
    {
        QFETCH(QVector<float>, query);
        QFETCH(QVector<float>, row);
        QFETCH(double, start);
        QFETCH(double, expected);

        const QByteArray table = tableOf({row});
        const QVector<float> maxima = filled(0.5f);
        // A single record for row 0, which starts with the distance of earlier characters.
        QList<IndexDistance> records{{0, start}};
        QVERIFY(accumulateDistances(table.constData(), table.size(), query.constData(), maxima.constData(), records));
        QCOMPARE(records.first().distance, expected);
    }

    void accumulateSkipsRowsOutsideTheTable()
    {
        const QByteArray table = tableOf({filled(1.0f)});
        const QVector<float> query = filled(0.0f), maxima = filled(1.0f);
        // Only index 0 has a row in the table; 1 lies behind its end and -1 before its start.
        QList<IndexDistance> records{{0, 0.0}, {1, 0.0}, {-1, 0.0}};
        // One byte short, row 0 is incomplete and has to be skipped rather than read past the end.
        accumulateDistances(table.constData(), table.size() - 1, query.constData(), maxima.constData(), records);
        QCOMPARE(records.at(0).distance, 0.0);
        accumulateDistances(table.constData(), table.size(), query.constData(), maxima.constData(), records);
        // Ones against zeros with maxima of 1 give 1 for each of the 61 features.
        QCOMPARE(records.at(0).distance, 61.0);
        QCOMPARE(records.at(1).distance, 0.0);
        QCOMPARE(records.at(2).distance, 0.0);
    }

    void accumulateSkipsTheQueryItself()
    {
        // A table that holds the query's own memory as a row: that row is
        // the font itself and must not count as a perfect match.
        QVector<float> rows = filled(1.0f) + filled(0.0f);
        const QVector<float> maxima = filled(1.0f);
        const char *table = reinterpret_cast<const char *>(rows.constData());
        QList<IndexDistance> records = makeRecords(2);
        // The query points into the table, 61 floats in, which is the start of row 1. Row 0 is
        // compared as usual.
        accumulateDistances(table, FeatureRowBytes * 2, rows.constData() + FeatureValueCount, maxima.constData(),
                            records);
        QCOMPARE(records.at(0).distance, 61.0);
        QCOMPARE(records.at(1).distance, 0.0);
    }

    void sortPutsNaNLast()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QList<IndexDistance> records;
        const double distances[] = {nan, 3.0, nan, 1.0, nan, double(FLT_MAX), 2.0, nan, 0.0, nan};
        for (int i = 0; i < 10; ++i)
            records.append({i, distances[i]});
        // Many NaNs among many numbers: a comparator that says each NaN comes
        // before the other lets the sort run off the list.
        for (int i = 10; i < 400; ++i)
            records.append({i, (i % 3) ? nan : double(i % 17)});
        // Input order must not matter: NaNs stand at the front, between the numbers and at the end
        // of the list.
        sortByDistance(records);
        int firstNaN = records.size();
        for (int i = 0; i < records.size(); ++i) {
            if (IsNan(records.at(i).distance)) {
                // Remembers the first NaN; a number found after it fails the check below.
                firstNaN = std::min(firstNaN, i);
            } else {
                QVERIFY2(i < firstNaN, "a number after a NaN");
                if (i > 0)
                    QVERIFY(records.at(i - 1).distance <= records.at(i).distance);
            }
        }
        // Five NaNs come from the array. Of the 390 indexes from 10 to 399, 130 are multiples of 3
        // and get a number, which leaves 260.
        QCOMPARE(records.size() - firstNaN, 5 + 260);
    }

    // std::sort has undefined behaviour without these properties. A plain less-than on doubles
    // breaks the last one: NaN would be equivalent to 0 and to 1, although 0 is less than 1.
    void comparatorIsStrictWeakOrdering()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double values[] = {nan, -1.0, 0.0, 1.0, double(FLT_MAX), std::numeric_limits<double>::infinity()};
        for (double a : values) {
            const IndexDistance x{0, a};
            // Irreflexive: a record never comes before itself, and this must hold for NaN too.
            QVERIFY(!distanceLess(x, x));
            for (double b : values) {
                const IndexDistance y{1, b};
                QVERIFY(!(distanceLess(x, y) && distanceLess(y, x)));
                for (double c : values) {
                    const IndexDistance z{2, c};
                    if (distanceLess(x, y) && distanceLess(y, z))
                        QVERIFY(distanceLess(x, z));
                    // Neither comes before the other. This relation has to be transitive as well,
                    // or the sort has no consistent groups of equals.
                    const auto equivalent = [](const IndexDistance &p, const IndexDistance &q) {
                        return !distanceLess(p, q) && !distanceLess(q, p);
                    };
                    if (equivalent(x, y) && equivalent(y, z))
                        QVERIFY(equivalent(x, z));
                }
            }
        }
    }

    void bestMatches_data()
    {
        QTest::addColumn<QList<double>>("distances");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("keep");
        QTest::addColumn<QList<int>>("expected");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The result lists indexes by rising distance: 1, 2 and 3 belong to indexes 1, 3 and 2.
        QTest::newRow("ascending") << QList<double>{5, 1, 3, 2, 4} << 3 << QList<int>() << QList<int>{1, 3, 2};
        const double inf = std::numeric_limits<double>::infinity();
        // Asked for 5 with the uncomparable third: it and the NaN use up places.
        QTest::newRow("uncomparable at rank 3")
            << QList<double>{1, 2, double(FLT_MAX), inf, nan} << 5 << QList<int>() << QList<int>{0, 1, 3};
        QTest::newRow("all comparable")
            << QList<double>{1, 2, 3.5, 4, 5, 6} << 5 << QList<int>() << QList<int>{0, 1, 2, 3, 4};
        // The four places go to 1, 2, FLT_MAX and NaN in that order, and the last two are then
        // left out.
        QTest::newRow("NaN and uncomparable")
            << QList<double>{nan, 1, double(FLT_MAX), 2} << 4 << QList<int>() << QList<int>{1, 3};
        // The list is applied before the places are counted. Index 0 is the nearest but not kept,
        // so the one place goes to index 2 at distance 3, ahead of index 1 at 7.
        QTest::newRow("keep list leaves one out")
            << QList<double>{0, 7, 3} << 1 << QList<int>{1, 2} << QList<int>{2};
        QTest::newRow("fewer records than asked") << QList<double>{2, 1} << 5 << QList<int>() << QList<int>{1, 0};
        QTest::newRow("infinite distance still ranks")
            << QList<double>{std::numeric_limits<double>::infinity()} << 1 << QList<int>() << QList<int>{0};
        QTest::newRow("no places") << QList<double>{2, 1} << 0 << QList<int>() << QList<int>();
        QTest::newRow("negative count") << QList<double>{2, 1} << -5 << QList<int>() << QList<int>();
        // Indexes without a record are ignored and the repeated 2 appears once. The order comes
        // from the distances, 2 before 3, and not from the list.
        QTest::newRow("keep list with unknown indexes")
            << QList<double>{3, 1, 2} << 5 << QList<int>{-1, 7, 2, 0, 2} << QList<int>{2, 0};
    }

    void bestMatches()
    {
        QFETCH(QList<double>, distances);
        QFETCH(int, count);
        QFETCH(QList<int>, keep);
        QFETCH(QList<int>, expected);

        QList<IndexDistance> records;
        for (int i = 0; i < distances.size(); ++i)
            records.append({i, distances.at(i)});
        const QList<IndexDistance> before = records;
        // Both containers have to give the same answer.
        QCOMPARE(getBestMatches(records, count, keep), expected);
        QCOMPARE(getBestMatches(records.toVector(), count, keep), expected);
        QCOMPARE(records.size(), before.size());
        // The ranking must not reorder the caller's records.
        for (int i = 0; i < records.size(); ++i)
            QCOMPARE(records.at(i).index, before.at(i).index);
    }

    // The fast path over contiguous records gives the plain loop's sums bit
    // for bit, on random tables with NaN, infinities, FLT_MAX, subnormal and
    // zero values and maxima, rows outside the table and the query row.
    void fastPathMatchesPlainLoop()
    {
        // The fixed seed makes each run draw the same cases, so the round and record named in a
        // failure can be found again.
        std::mt19937 random(19);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  FLT_MAX, -FLT_MAX, 1e-40f, -1e-42f, 0.0f, -0.0f, 1.0f};
        auto value = [&]() {
            // Nine of the twenty outcomes take a special value. The others are thousandths from -1
            // to 1, scaled by a power of two from -20 to 19.
            const unsigned pick = random() % 20;
            if (pick < 9)
                return specials[pick];
            return std::ldexp(float(int(random() % 2001) - 1000) / 1000.0f, int(random() % 40) - 20);
        };
        // The environment variable asks for a longer run; unset, zero or negative leaves 60
        // rounds.
        const int rounds = qEnvironmentVariableIntValue("ORV_KERNEL_ROUNDS") > 0
            ? qEnvironmentVariableIntValue("ORV_KERNEL_ROUNDS") : 60;
        for (int round = 0; round < rounds; ++round) {
            const int rows = int(random() % 23);
            QByteArray table;
            for (int r = 0; r < rows; ++r) {
                QVector<float> values(FeatureValueCount);
                for (float &v : values)
                    v = (round % 3 == 0 && random() % 8 != 0) ? float(random() % 5) * 0.25f : value();
                table += featuresToBytes(values);
            }
            // A row takes 244 bytes and up to 299 are removed, so the cut can pass a whole row.
            // Chopping more than there is leaves an empty table.
            table.chop(int(random() % 3 == 0 ? random() % 300 : 0)); // a cut last row, sometimes more
            QVector<float> maxima(FeatureValueCount);
            for (float &m : maxima)
                m = round % 4 == 0 ? FLT_MAX : (random() % 6 == 0 ? value() : 1.0f + float(random() % 100));
            // Mostly small multiples of 0.125, because a NaN in the query would make the whole
            // call leave the records alone.
            QVector<float> ownQuery(FeatureValueCount);
            for (float &q : ownQuery)
                q = random() % 30 == 0 ? value() : float(random() % 9) * 0.125f;
            // Sometimes the query is a row of the table itself.
            const int queryRow = rows > 0 && random() % 2 ? int(random() % rows) : -1;
            // Tested after the chop, so a row that lost bytes is not used as the query. The
            // pointer below stays valid because the table is not changed again in this round.
            const bool inTable = queryRow >= 0 && (queryRow + 1) * FeatureRowBytes <= table.size();
            const float *query = inTable ? reinterpret_cast<const float *>(table.constData() + queryRow * FeatureRowBytes)
                                         : ownQuery.constData();

            QList<IndexDistance> plain;
            const int count = int(random() % 30);
            for (int i = 0; i < count; ++i) {
                // Runs from -2 to rows + 1, so both sides of the table are hit. Adding 4 also
                // keeps the divisor above zero for an empty table, and an index may occur more
                // than once.
                const int index = int(random() % (rows + 4)) - 2;
                plain.append({index, random() % 4 == 0 ? double(value()) : double(random() % 100) / 8.0});
            }
            // The copy has to be taken before the next call changes the starting distances in
            // plain.
            QVector<IndexDistance> fast = plain.toVector();
            accumulateDistances(table.constData(), table.size(), query, maxima.constData(), plain);
            accumulateDistances(table.constData(), qint64(table.size()), query, maxima.constData(), fast.data(),
                                fast.size());
            for (int i = 0; i < count; ++i) {
                QCOMPARE(fast.at(i).index, plain.at(i).index);
                const double a = fast.at(i).distance;
                const double b = plain.at(i).distance;
                // QCOMPARE would accept doubles that differ in the last bits, so the bytes are
                // compared. Two NaNs pass even with different bit patterns.
                QVERIFY2(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)),
                         qPrintable(QStringLiteral("round %1 record %2: %3 against %4").arg(round).arg(i).arg(a).arg(b)));
            }
        }
    }

    void maximaAndFeatureDistance()
    {
        const QVector<float> a = withValue(withValue(filled(0.5f), 0, -2.0f), 1, NaN);
        const QVector<float> b = filled(0.25f);
        // The maxima are magnitudes, so the -2 at index 0 gives 2.
        QList<double> maxima = featureMaximums({&a, &b});
        QCOMPARE(maxima.size(), FeatureValueCount);
        QCOMPARE(maxima.at(0), 2.0);
        QCOMPARE(maxima.at(1), 0.25); // NaN never wins
        QCOMPARE(maxima.at(2), 0.5);
        // Without any vector the starting value of the search remains.
        QCOMPARE(featureMaximums({}).at(5), -100000.0);

        const QVector<float> missing = filled(FLT_MAX);
        // One font with a missing glyph lifts each maximum to FLT_MAX.
        const QList<double> raised = featureMaximums({&a, &missing});
        for (double maximum : raised)
            QCOMPARE(maximum, double(FLT_MAX));
        const QVector<float> d = filled(0.75f);
        // Dividing by such maxima makes real differences vanish: 61 * 0.5 / FLT_MAX is about
        // 9e-38.
        QVERIFY(featuresDistance(&b, &d, raised) < 1e-30f);

        // A missing vector on either side counts as no distance.
        QCOMPARE(featuresDistance(nullptr, &b, maxima), 0.0f);
        QCOMPARE(featuresDistance(&a, nullptr, maxima), 0.0f);
        QCOMPARE(featuresDistance(&b, &b, maxima), 0.0f);
        // Here NaN comes through as NaN, unlike in accumulateDistances, which turns it into
        // FLT_MAX or skips the character.
        QVERIFY(std::isnan(featuresDistance(&a, &b, maxima)));
        const QVector<float> c = withValue(b, 0, 1.25f);
        // One difference of 1 over the maximum of 2.
        QCOMPARE(featuresDistance(&b, &c, maxima), 0.5f);
    }

    void smartScore_data()
    {
        QTest::addColumn<QList<QVector<float>>>("rows");
        QTest::addColumn<QVector<float>>("query");
        QTest::addColumn<int>("expected");

        // Twelve features of five characters 0.5 apart, with the maximum 1.
        const QVector<float> same = filled(0.5f);
        QVector<float> apart30 = same;
        for (int k = 0; k < 12; ++k)
            apart30[k] = 1.0f;
        // A character adds 12 * 0.5 = 6 and five add 30. The score is the mean of 1 / distance,
        // shown in thousandths and cut: 1000 / 30 gives 33.
        QTest::newRow("distance 30 to every font scores 33") << QList<QVector<float>>{apart30, apart30, apart30}
                                                              << same << 33;
        // The mean is (1/30 + 0) / 2 = 0.01667, hence 16. Distance 0 adds nothing, so no division
        // by zero takes place.
        QTest::newRow("an identical font adds nothing but counts")
            << QList<QVector<float>>{apart30, same} << same << 16;
        // The distances become so large that their reciprocals vanish.
        QTest::newRow("missing glyph scores 0") << QList<QVector<float>>{apart30, same} << filled(FLT_MAX) << 0;
        // The NaN puts that font at FLT_MAX, whose reciprocal is next to nothing, but it still
        // counts in the mean.
        QTest::newRow("NaN in a reference row adds almost nothing")
            << QList<QVector<float>>{apart30, withValue(same, 9, NaN)} << same << 16;
    }

    void smartScore()
    {
        QFETCH(QList<QVector<float>>, rows);
        QFETCH(QVector<float>, query);
        QFETCH(int, expected);

        QTemporaryDir dir;
        ReferenceSetBuilder builder(false);
        for (const QVector<float> &row : rows) {
            ReferenceSetBuilder::Font font;
            // The same row serves for each character, so the characters contribute equally to a
            // font's distance.
            for (const char c : QByteArray("htlafQ"))
                font.features.insert(c, row);
            builder.addFont(font);
        }
        QVERIFY(builder.write(dir.path()));

        FeatureMap map;
        for (const char c : QByteArray(SmartChoiceCharacters))
            map.insert(c, query);
        double score = -1;
        // Goes through the files written above, so the builder's format and the reader are tested
        // together.
        QVERIFY(getMultiDistance(map, dir.path(), &score));
        QCOMPARE(smartChoiceValue(score), expected);
    }

    void smartScoreWithoutTables()
    {
        double score = -1;
        QVERIFY(!getMultiDistance(FeatureMap(), QStringLiteral("/nonexistent/set/"), &score));
        // On failure the caller's score is left as it was.
        QCOMPARE(score, -1.0);
        // The value is cut and not rounded: 33.9 gives 33, and 99.9999 gives 99.
        QCOMPARE(smartChoiceValue(0.0339), 33);
        QCOMPARE(smartChoiceValue(0.0999999), 99);
        // A reference at a tiny distance: the score stays inside int.
        QCOMPARE(smartChoiceValue(1.0 / 1e-30), INT_MAX);
        QCOMPARE(smartChoiceValue(std::numeric_limits<double>::infinity()), INT_MAX);
        // The largest value that is not clamped: 2147483646.9 is cut to one below INT_MAX.
        QCOMPARE(smartChoiceValue(2147483.6469), 2147483646);
    }

    void builderLayout()
    {
        QTemporaryDir dir;
        ReferenceSetBuilder builder(true);
        ReferenceSetBuilder::Font first;
        first.postScriptName = QStringLiteral("First-Regular");
        first.classWord = QStringLiteral("modern");
        first.features.insert('Q', withValue(filled(0.5f), 4, -3.0f));
        first.features.insert('h', withValue(filled(0.5f), 5, NaN));
        first.hwe = 57;
        first.serif = true;
        // The copy keeps the serif flag, hwe and the 'h' row; the name, the class word and 'Q' are
        // replaced below.
        ReferenceSetBuilder::Font second = first;
        second.postScriptName = QStringLiteral("Second-Bold");
        second.classWord = QStringLiteral("classic");
        second.features.insert('Q', filled(0.75f));
        builder.addFont(first);
        builder.addFont(second);
        QVERIFY(builder.write(dir.path()));

        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 69);
        ReferenceSet set;
        QVERIFY(set.read(dir.path(), "Qh", true));
        QVERIFY(set.isComplete());
        QCOMPARE(set.fontCount(), 2);
        QCOMPARE(set.table('Q').size(), 2 * FeatureRowBytes);
        // Fonts keep the order in which they were added, so the second row of 'Q' belongs to the
        // second font.
        QCOMPARE(featuresFromBytes(set.table('Q').constData() + FeatureRowBytes), filled(0.75f));
        // The maximum is the magnitude of the -3 that the first font has in 'Q'.
        QCOMPARE(set.maximums().at(4), 3.0f);
        QCOMPARE(set.maximums().at(5), 0.75f); // NaN left out
        QCOMPARE(set.info(), QByteArray("First-Regular||modern\nSecond-Bold||classic\n"));
        QCOMPARE(ReferenceSet::infoLine(set.info(), 1), qMakePair(QStringLiteral("Second-Bold"), QStringLiteral("classic")));
        // Index 2 falls behind the final newline and index 3 lies further out; both give an empty
        // pair instead of failing.
        QCOMPARE(ReferenceSet::infoLine(set.info(), 2), qMakePair(QString(), QString()));
        QCOMPARE(ReferenceSet::infoLine(set.info(), 3), qMakePair(QString(), QString()));

        QByteArray serif;
        QVERIFY(ReferenceSet::readFile(dir.path(), QStringLiteral("features_ser.bin"), &serif));
        // The length is given explicitly, as the bytes are data and not text: one per font, both
        // serif.
        QCOMPARE(serif, QByteArray("\1\1", 2));

        // A set cut short after its first file still counts as read.
        QFile::remove(QDir(dir.path()).filePath(QStringLiteral("ids.bin")));
        // Reading into the same object again must also replace the earlier count of 2.
        QVERIFY(set.read(dir.path(), "Qh", true));
        QVERIFY(!set.isComplete());
        QCOMPARE(set.fontCount(), 0);
    }
};

ORV_REGISTER_TEST(TestSimilarityKernel)
#include "tst_similaritykernel.moc"

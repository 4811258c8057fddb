/*
 * Checks the path from a glyph image to its feature vector: the crop to a matrix, moments about
 * the centroid, the cut of a matrix in two, and the order of the finished values. Shapes are drawn
 * as text, so the expected moments can be worked out by hand. Qt Test runs the private slots in
 * order, and a slot ending in _data supplies the rows that its namesake fetches. The layout test
 * computes its expected values with splitUmatrix and momentFeatures, so it means something only
 * while the tests before it pass.
 */
#include "orvtest.h"

#include "glyphfeatures.h"

#include <QImage>

#include <cmath>

using vez::Umatrix;
using vez::UmatrixCentroid;

// Lets addColumn and QFETCH carry a Umatrix inside a QVariant. The macro must stand at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(Umatrix)

namespace {

// Rows of '#' (ink) and '.' (background).
Umatrix matrixFrom(const QStringList &lines)
{
    // The first line sets the column count, so the lines must be equally long: a longer one would
    // write outside the matrix. An empty list gives 0 by 0.
    Umatrix matrix(quint64(lines.size()), lines.isEmpty() ? 0 : quint64(lines.first().size()));
    for (int i = 0; i < lines.size(); ++i)
        for (int j = 0; j < lines.at(i).size(); ++j)
            matrix(quint64(i), quint64(j)) = lines.at(i).at(j) == QLatin1Char('#') ? 1.0f : 0.0f;
    return matrix;
}

// matrixFrom cannot make this shape, because without a line it has no column count to take.
Umatrix emptyRows(quint64 columns)
{
    return Umatrix(0, columns);
}

// NaN is unequal even to itself, so the values are tested one by one and not against an expected
// vector.
bool allNan(const QVector<float> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](float v) { return std::isnan(v); });
}

bool allFinite(const QVector<float> &values)
{
    return std::all_of(values.cbegin(), values.cend(), [](float v) { return std::isfinite(v); });
}

QImage whiteImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so without the fill the background could be read as
    // ink.
    image.fill(0xFFFFFFFFu);
    return image;
}

} // namespace

class TestGlyphFeatures : public QObject
{
    Q_OBJECT

private slots:
    void momentsOfAnAsymmetricShape()
    {
        // Ink at (1,1) (1,2) (2,1) (3,1) (3,3), 1-based.
        const Umatrix m = matrixFrom({"##.", "#..", "#.#"});
        QCOMPARE(vez::rawMoment(m, 0, 0), 5.0f);
        // Moment (p, q) sums row^p * column^q over the ink. The rows give 1 + 1 + 2 + 3 + 3 = 10,
        // the columns 1 + 2 + 1 + 1 + 3 = 8.
        QCOMPARE(vez::rawMoment(m, 1, 0), 10.0f);
        QCOMPARE(vez::rawMoment(m, 0, 1), 8.0f);
        QCOMPARE(vez::rawMoment(m, 2, 1), 1.0f + 2.0f + 4.0f + 9.0f + 27.0f);
        const UmatrixCentroid c = vez::umatrixCentroid(m);
        // First is the row, 10 / 5, and second the column, 8 / 5.
        QCOMPARE(c.first, 2.0f);
        QCOMPARE(c.second, 8.0f / 5.0f);
        // About the rounded centroid (2, 2).
        QCOMPARE(vez::centralMoment(m, 1, 1, c), 1.0f);
        // The row offsets from 2 are -1, -1, 0, 1, 1 and the column offsets -1, 0, -1, -1, 1; the
        // squares of both sum to 4.
        QCOMPARE(vez::centralMoment(m, 2, 0, c), 4.0f);
        QCOMPARE(vez::centralMoment(m, 0, 2, c), 4.0f);
        QCOMPARE(vez::centralMoment(m, 0, 0, c), 5.0f);

        // The flag picks the centroid coordinate that leads the vector: false gives the column
        // over the column count, true the row over the row count. The other three values are
        // central moments over the squared ink count, 5 * 5 = 25.
        const QVector<float> byColumns = vez::momentFeatures(m, c, false);
        QCOMPARE(byColumns, (QVector<float>{(8.0f / 5.0f) / 3.0f, 1.0f / 25.0f, 4.0f / 25.0f, 4.0f / 25.0f}));
        QCOMPARE(vez::momentFeatures(m, c, true).first(), 2.0f / 3.0f);
    }

    void centroidRounding()
    {
        const Umatrix m = matrixFrom({"##"});
        // cx = 1.5 rounds up to 2: the columns lie at -1 and 0.
        QCOMPARE(vez::centralMoment(m, 0, 1, vez::umatrixCentroid(m)), -1.0f);
        // A NaN centroid counts as 0, so the moment about it is the raw one.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // About 0 the columns count as they are, 1 + 2 = 3.
        QCOMPARE(vez::centralMoment(m, 0, 1, UmatrixCentroid(nan, nan)), 3.0f);
        // Values enter rounded, halves upward: just below one half is background.
        Umatrix grey(1, 2);
        // This is the largest float below 0.5. Adding 0.5f to it in float arithmetic gives exactly
        // 1, so rounding by floor(value + 0.5f) would take it for ink and make the moment 3
        // instead of 2.
        grey(0, 0) = 0.49999997f;
        grey(0, 1) = 0.5f;
        QCOMPARE(vez::rawMoment(grey, 0, 1), 2.0f);
    }

    void matrixWithoutInk()
    {
        const Umatrix m = matrixFrom({"...", "..."});
        const UmatrixCentroid c = vez::umatrixCentroid(m);
        // No ink makes the centroid 0 / 0, and the NaN must reach the moment values too, not just
        // the leading one.
        QVERIFY(std::isnan(c.first) && std::isnan(c.second));
        QVERIFY(allNan(vez::momentFeatures(m, c, true)));
        QVERIFY(allNan(vez::momentFeatures(m, c, false)));
    }

    void split_data()
    {
        QTest::addColumn<Umatrix>("matrix");
        QTest::addColumn<bool>("byRows");
        QTest::addColumn<Umatrix>("first");
        QTest::addColumn<Umatrix>("second");

        // Centroid (2, 7/3): the columns are cut after column 2.
        QTest::newRow("columns at the centroid")
            << matrixFrom({"###.", "####", ".##."}) << false << matrixFrom({"##", "##", ".#"})
            << matrixFrom({"#.", "##", "#."});
        // The row centroid is (1 + 1 + 2 + 3 + 4 + 4) / 6 = 2.5 and the cut falls after row 2, so
        // a half is not rounded upward here as it is in centralMoment.
        QTest::newRow("rows at the centroid")
            << matrixFrom({"##", "#.", "#.", "##"}) << true << matrixFrom({"##", "#."}) << matrixFrom({"#.", "##"});
        // cx = 1 = columns: the cut moves to 1 / 2 = 0 columns.
        QTest::newRow("one pixel wide") << matrixFrom({"#", "#", "#"}) << false << Umatrix(3, 0)
                                        << matrixFrom({"#", "#", "#"});
        // cy = 3 = rows: the cut moves to 3 / 2 = 1 row, above all the ink.
        QTest::newRow("ink on the last row only")
            << matrixFrom({"..", "..", "##"}) << true << matrixFrom({".."}) << matrixFrom({"..", "##"});
        // cy = 1 = rows, so the cut moves to 1 / 2 = 0 rows; the empty part still keeps its three
        // columns.
        QTest::newRow("single row") << matrixFrom({"###"}) << true << emptyRows(3) << matrixFrom({"###"});
        // cy = 1 is less than the two rows, so the cut stays after row 1 even though the second
        // part gets no ink.
        QTest::newRow("ink on the first of two rows")
            << matrixFrom({"###", "..."}) << true << matrixFrom({"###"}) << matrixFrom({"..."});
        // A NaN centroid names no place to cut.
        QTest::newRow("no ink: two copies")
            << matrixFrom({"..", ".."}) << false << matrixFrom({"..", ".."}) << matrixFrom({"..", ".."});
    }

    void split()
    {
        QFETCH(Umatrix, matrix);
        QFETCH(bool, byRows);
        QFETCH(Umatrix, first);
        QFETCH(Umatrix, second);
        const QList<Umatrix> parts = vez::splitUmatrix(matrix, vez::umatrixCentroid(matrix), byRows);
        QCOMPARE(parts.size(), 2);
        // The sizes are compared as well as the values, since a 1 by 3 and a 3 by 1 matrix can
        // hold the same values.
        QCOMPARE(parts.at(0).rows, first.rows);
        QCOMPARE(parts.at(0).columns, first.columns);
        QCOMPARE(parts.at(0).values, first.values);
        QCOMPARE(parts.at(1).rows, second.rows);
        QCOMPARE(parts.at(1).columns, second.columns);
        QCOMPARE(parts.at(1).values, second.values);
    }

    void partsWithoutInkGiveNan_data()
    {
        QTest::addColumn<Umatrix>("part");
        // The first two shapes are what a split leaves when its cut moves to 0.
        QTest::newRow("no rows") << emptyRows(3);
        QTest::newRow("no columns") << Umatrix(3, 0);
        QTest::newRow("background only") << matrixFrom({"..", ".."});
    }

    void partsWithoutInkGiveNan()
    {
        QFETCH(Umatrix, part);
        const UmatrixCentroid c = vez::umatrixCentroid(part);
        QVERIFY(allNan(vez::momentFeatures(part, c, true)));
        QVERIFY(allNan(vez::momentFeatures(part, c, false)));
    }

    void layoutOfTheVector()
    {
        const Umatrix glyph = matrixFrom({".####...", "##..##..", "##...##.", "#######.", "##......",
                                           "##....##", ".######."});
        // Starts with a wrong size and stale values, which computeFeatures has to replace.
        vez::GlyphFeatureVector features(3, 7.0f);
        const QList<Umatrix> cuts = vez::computeFeatures(glyph, features);
        QCOMPARE(features.size(), vez::GlyphFeatureCount);
        // The leading value is tanh of width over height, here 8 columns by 7 rows.
        QCOMPARE(features.at(0), std::tanh(8.0f / 7.0f));
        // The whole glyph, then 2, 4 and 8 parts.
        QCOMPARE(cuts.size(), 15);
        QCOMPARE(cuts.first(), glyph);

        // Each level cuts each part of the one above into two, in order:
        // columns, then rows, then columns.
        const bool cutByRows[] = {false, true, false};
        for (int k = 1; k < 15; ++k) {
            const int level = k < 3 ? 0 : k < 7 ? 1 : 2;
            // The cuts are numbered like a binary heap: part p is cut into 2p + 1 and 2p + 2. For
            // k = 8 the parent is 3, and (8 - 1) % 2 = 1 picks its second half.
            const int parent = (k - 1) / 2;
            const QList<Umatrix> halves =
                vez::splitUmatrix(cuts.at(parent), vez::umatrixCentroid(cuts.at(parent)), cutByRows[level]);
            QCOMPARE(cuts.at(k), halves.at((k - 1) % 2));
        }

        // Which position each group reports: W across columns, L and R their
        // rows, the four quarters their columns, the eight eighths their rows.
        const bool reportsRows[15] = {false, true, true, false, false, false, false,
                                      true,  true, true, true,  true,  true,  true,  true};
        for (int k = 0; k < 15; ++k) {
            const QVector<float> group =
                vez::momentFeatures(cuts.at(k), vez::umatrixCentroid(cuts.at(k)), reportsRows[k]);
            for (int v = 0; v < 4; ++v) {
                // Index 0 holds the aspect value, so group k starts at 1 + 4k and group 14 ends at
                // index 60.
                const float value = features.at(1 + 4 * k + v);
                QVERIFY2(value == group.at(v) || (std::isnan(value) && std::isnan(group.at(v))),
                         qPrintable(QStringLiteral("group %1 value %2").arg(k).arg(v)));
            }
            // A group is NaN throughout or finite throughout. Its first value is a 1-based
            // position divided by the size, hence above 0 and at most 1.
            QVERIFY(allNan(group) || allFinite(group));
            if (allFinite(group))
                QVERIFY(group.at(0) > 0.0f && group.at(0) <= 1.0f);
        }
    }

    void imageToMatrix_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("mode");
        QTest::addColumn<Umatrix>("expected");

        // The result is cropped to the box around the ink: column 2, rows 1 to 3, becomes 3 by 1.
        QImage line = whiteImage(5, 5);
        for (int y = 1; y <= 3; ++y)
            line.setPixel(2, y, 0xFF000000u);
        QTest::newRow("one pixel wide") << line << 0 << matrixFrom({"#", "#", "#"});

        // The ink lies on the last image row, so the box has to include that edge.
        QImage bar = whiteImage(6, 4);
        for (int x = 1; x <= 4; ++x)
            bar.setPixel(x, 3, 0xFF000000u);
        QTest::newRow("one pixel high") << bar << 1 << matrixFrom({"####"});

        // Black at (1,1), grey at (3,2): mode 0 counts the grey pixel, mode 1 not.
        QImage grey = whiteImage(5, 4);
        grey.setPixel(1, 1, 0xFF000000u);
        grey.setPixel(3, 2, 0xFF808080u);
        QTest::newRow("grey counts in mode 0") << grey << 0 << matrixFrom({"#..", "..#"});
        QTest::newRow("grey does not count in mode 1") << grey << 1 << matrixFrom({"#"});

        // Alpha is ignored: transparent black is black.
        QImage transparent = whiteImage(3, 3);
        transparent.setPixel(1, 1, 0x00000000u);
        QTest::newRow("alpha ignored") << transparent << 1 << matrixFrom({"#"});

        QImage light = whiteImage(4, 3);
        // One step below white in each channel is still ink once mode 1 has fallen back.
        light.setPixel(0, 0, 0xFFFEFEFEu);
        light.setPixel(2, 1, 0xFFC0C0C0u);
        QTest::newRow("mode 1 without black falls back") << light << 1 << matrixFrom({"#..", "..#"});

        QTest::newRow("no ink: the whole image") << whiteImage(3, 2) << 0 << matrixFrom({"...", "..."});
    }

    void imageToMatrix()
    {
        QFETCH(QImage, image);
        QFETCH(int, mode);
        QFETCH(Umatrix, expected);
        const Umatrix m = vez::imgToUmatrix(image, mode);
        QCOMPARE(m.rows, expected.rows);
        QCOMPARE(m.columns, expected.columns);
        QCOMPARE(m.values, expected.values);
    }

    void imageWithoutInkGivesNanGroups()
    {
        vez::GlyphFeatureVector features;
        vez::computeFeatures(vez::imgToUmatrix(whiteImage(30, 20), 0), features);
        // Nothing is cropped without ink, so the ratio is that of the whole image.
        QCOMPARE(features.at(0), std::tanh(30.0f / 20.0f));
        QVERIFY(allNan(features.mid(1)));
    }
};

ORV_REGISTER_TEST(TestGlyphFeatures)

#include "tst_glyphfeatures.moc"

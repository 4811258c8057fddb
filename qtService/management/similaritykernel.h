#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QVector>

// The distance kernel that compares feature vectors with the rows of a
// reference table, and the ranking of its results. Shared by the analysis
// program and the similarity search.

// True when x is not a number.
bool IsNan(double x);

namespace sim {

// One reference font of a table while it is ranked.
struct IndexDistance
{
    int index = 0;
    double distance = 0.0;
};

// The feature vectors of one font by character code.
using FeatureMap = QHash<char, QVector<float>>;

constexpr int FeatureValueCount = 61;
constexpr int FeatureRowBytes = FeatureValueCount * 4;

// The distance of a reference font that cannot be compared.
extern const double UncomparableDistance;

// One fresh record per reference font: record i has index i, distance 0.
QList<IndexDistance> makeRecords(int count);

// Adds to every record the distance between query (61 values) and the
// record's row of table (rows of 244 bytes, little-endian floats), each
// feature divided by its maximum. A query holding a NaN changes nothing; a
// sum that turns NaN makes the record uncomparable for good. A row that is
// the query itself in memory is skipped.
bool accumulateDistances(const char *table, int tableLength, const float *query, const float *maxima,
                         QList<IndexDistance> &records);

// The same sums over a contiguous array of records, bit for bit: every
// record's terms are added in the same order, but several rows are worked
// at once, so this is the one to use on large tables. The query row is
// recognised by its address as above.
void accumulateDistances(const char *table, qint64 tableLength, const float *query, const float *maxima,
                         IndexDistance *records, int count);

// Ascending by distance, NaN after every number, two NaNs equivalent.
bool distanceLess(const IndexDistance &a, const IndexDistance &b);
void sortByDistance(QList<IndexDistance> &records);

// The indexes of the best records, at most count. Records not in keep (when
// keep is not empty) are dropped first; a NaN or uncomparable record among
// the first count gives nothing but still takes its place.
QList<int> getBestMatches(const QList<IndexDistance> &records, int count, const QList<int> &keep = {});
QList<int> getBestMatches(const QVector<IndexDistance> &records, int count, const QList<int> &keep = {});

// Per feature, the largest absolute value over the vectors; starts at
// -100000 and NaN never wins. Vectors of missing glyphs take part.
QList<double> featureMaximums(const QList<const QVector<float> *> &vectors);

// Distance between two vectors of one font, normalised by its maxima;
// 0 when either is missing.
float featuresDistance(const QVector<float> *a, const QVector<float> *b, const QList<double> &maxima);

// The 61 little-endian floats of a 244-byte row.
QVector<float> featuresFromBytes(const char *row);
QByteArray featuresToBytes(const QVector<float> &features);

} // namespace sim

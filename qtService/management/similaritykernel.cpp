/*
 * Compares a query of 61 floats with the rows of a byte table and ranks the outcome. Records start
 * in makeRecords, gather distance in one or more accumulateDistances calls, and are then ordered
 * by sortByDistance or picked by getBestMatches. The sums build up in the records, so a new query
 * needs fresh ones. A record finds its row by its index and not by its place in the list, so
 * sorting does not detach it from its font. featureMaximums and featuresDistance work apart from
 * this, on vectors held in memory.
 */
#include "similaritykernel.h"

#include "featurefolder.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN
#include <emmintrin.h>
// The vector code loads table bytes directly as floats, which gives the right values only where
// the host is little-endian like the table.
#define ORV_SIMILARITY_SSE2 1
#endif

bool IsNan(double x)
{
    return std::isnan(x);
}

namespace sim {

// A finite value this large sorts after ordinary sums but before NaN. It also absorbs later
// additions: neighbouring doubles at this size lie about 4e22 apart, so adding ordinary terms
// leaves it exactly equal, and the == test in bestOf still recognises it.
const double UncomparableDistance = double(FLT_MAX);

namespace {

float floatAt(const char *bytes)
{
    // Going through an integer and memcpy lets the row start at any address and avoids reading
    // char data through a float pointer.
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The row of a record when it lies wholly inside the table and is not the
// query itself; null otherwise.
const char *comparedRow(const char *table, qint64 tableLength, int index, const float *query)
{
    // The product is taken in 64 bits, since index 8801163 times 244 would already overflow an
    // int. In a table of 488 bytes index 1 ends exactly at 488 and is accepted, while index 2
    // would end at 732 and is refused.
    const qint64 offset = qint64(index) * FeatureRowBytes;
    if (index < 0 || offset + FeatureRowBytes > tableLength)
        return nullptr;
    const char *row = table + offset;
    // Only the address decides. An equal copy of the query stored elsewhere is compared like any
    // other row and adds 0 for ordinary values.
    return static_cast<const void *>(row) == static_cast<const void *>(query) ? nullptr : row;
}

// The 61 terms |q - r| / m of one row in single precision, as the plain loop
// computes them; true when one of them is above 1.
bool rowTerms(const char *row, const float *query, const float *maxima, float *terms)
{
    bool aboveOne = false;
    int k = 0;
#ifdef ORV_SIMILARITY_SSE2
    // Subtraction, absolute value and division are exact IEEE operations lane
    // by lane, so four at a time give the same bits as one at a time.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 above = _mm_setzero_ps();
    // 61 is 15 times 4 plus 1, so this loop covers features 0 to 59 and the plain loop below
    // finishes feature 60. Without SSE2 the plain loop does them all from k = 0.
    for (; k + 4 <= FeatureValueCount; k += 4) {
        const __m128 value = _mm_loadu_ps(reinterpret_cast<const float *>(row + 4 * k));
        // andnot clears the sign bit of each lane, which is fabs for four values at once. The
        // loads are the unaligned kind because neither the row nor the query has to start on a
        // 16-byte boundary.
        const __m128 difference = _mm_andnot_ps(signBit, _mm_sub_ps(_mm_loadu_ps(query + k), value));
        const __m128 term = _mm_div_ps(difference, _mm_loadu_ps(maxima + k));
        above = _mm_or_ps(above, _mm_cmpgt_ps(term, one));
        _mm_storeu_ps(terms + k, term);
    }
    aboveOne = _mm_movemask_ps(above) != 0;
#endif
    for (; k < FeatureValueCount; ++k) {
        // The term is worked out in float and widened only when it is summed. Doing the division
        // in double would change the low bits and break the match with the other
        // accumulateDistances.
        const float term = std::fabs(query[k] - floatAt(row + 4 * k)) / maxima[k];
        aboveOne = aboveOne || term > 1.0f;
        terms[k] = term;
    }
    return aboveOne;
}

void logTermsAboveOne(const char *row, const float *query, const float *maxima, const float *terms)
{
    for (int k = 0; k < FeatureValueCount; ++k) {
        if (terms[k] > 1.0f)
            qDebug() << "M_4_ Problem with similarity" << k << query[k] << floatAt(row + 4 * k) << maxima[k]
                     << terms[k];
    }
}

// Whether terms above 1 are reported: formatting them costs far more than the
// sums when a folder's maxima are too small, so not when nobody listens.
bool reportTermsAboveOne()
{
    const QLoggingCategory *category = QLoggingCategory::defaultCategory();
    return category && category->isDebugEnabled();
}

bool queryHasNan(const float *query)
{
    for (int k = 0; k < FeatureValueCount; ++k) {
        if (std::isnan(query[k]))
            return true;
    }
    return false;
}

// Sorts just enough to know the first `places` records in order.
void orderFirst(std::vector<IndexDistance> &records, int places)
{
    // Neither sort is stable, so records with equal distances can come out in any order.
    if (places >= int(records.size()))
        std::sort(records.begin(), records.end(), distanceLess);
    else if (places > 0)
        std::partial_sort(records.begin(), records.begin() + places, records.end(), distanceLess);
}

QList<int> bestOf(std::vector<IndexDistance> &ordered, int count)
{
    QList<int> best;
    // The number of places is fixed before unusable records are passed over, and they are not
    // replaced from further down. With count 3 and the distances 0.5, uncomparable, NaN the result
    // holds one index. A negative count gives an empty list.
    const int places = std::max(0, std::min(count, int(ordered.size())));
    orderFirst(ordered, places);
    for (int i = 0; i < places; ++i) {
        const IndexDistance &record = ordered.at(size_t(i));
        if (IsNan(record.distance) || record.distance == UncomparableDistance) {
            qDebug() << "M_4_ IsNan returned true" << record.distance;
            continue;
        }
        best.append(record.index);
    }
    return best;
}

// The records to rank: all, or those whose index is in keep (a membership
// table built once, so that long candidate lists stay linear).
template<typename Container>
std::vector<IndexDistance> keptRecords(const Container &records, const QList<int> &keep)
{
    std::vector<IndexDistance> kept;
    if (keep.isEmpty()) {
        kept.assign(records.begin(), records.end());
        return kept;
    }
    // Starting at -1 makes the membership table empty when there are no records or only negative
    // indexes. The range checks below then keep anything from being looked up in it.
    int highest = -1;
    for (const IndexDistance &record : records)
        highest = std::max(highest, record.index);
    std::vector<char> member(size_t(highest + 1), 0);
    for (int index : keep) {
        if (index >= 0 && index <= highest)
            member[size_t(index)] = 1;
    }
    // Only a size hint: repeated indexes in keep set the same mark again and do not repeat a
    // record in the result.
    kept.reserve(size_t(std::min(int(records.size()), int(keep.size()))));
    for (const IndexDistance &record : records) {
        if (record.index >= 0 && member[size_t(record.index)])
            kept.push_back(record);
    }
    return kept;
}

} // namespace

QList<IndexDistance> makeRecords(int count)
{
    QList<IndexDistance> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(IndexDistance{i, 0.0});
    return records;
}

bool accumulateDistances(const char *table, int tableLength, const float *query, const float *maxima,
                         QList<IndexDistance> &records)
{
    if (queryHasNan(query))
        return true;

    // Asked once per call, because the inner loop runs 61 times for each record.
    const bool report = reportTermsAboveOne();
    for (IndexDistance &record : records) {
        const char *row = comparedRow(table, tableLength, record.index, query);
        if (!row)
            continue;

        // The sum continues from the distance already stored, so calls for several characters add
        // up in one record. A record at 1.5 whose new terms total 0.5 ends at 2.0.
        double sum = record.distance;
        for (int k = 0; k < FeatureValueCount; ++k) {
            const float value = floatAt(row + 4 * k);
            const float term = std::fabs(query[k] - value) / maxima[k];
            if (report && term > 1.0f)
                qDebug() << "M_4_ Problem with similarity" << k << query[k] << value << maxima[k] << term;
            sum += double(term);
        }
        // One NaN in the row is enough to spoil the whole sum, and so is 0 / 0 when a maximum is 0
        // and the values are equal. Storing the marker instead of NaN keeps the record comparable
        // in a sort.
        record.distance = std::isnan(sum) ? UncomparableDistance : sum;
    }
    return true;
}

void accumulateDistances(const char *table, qint64 tableLength, const float *query, const float *maxima,
                         IndexDistance *records, int count)
{
    if (queryHasNan(query))
        return;

    const bool report = reportTermsAboveOne();
    // Rows are taken four at a time: each keeps its own running sum, added
    // in the same order as the plain loop, so only the interleaving changes.
    constexpr int Block = 4;
    // These point into the caller's array, which is not resized here, so they stay valid until
    // finish() stores the sums.
    IndexDistance *pending[Block];
    const char *rows[Block];
    // 64 columns instead of 61 keep the start of each row of terms on a 16-byte boundary.
    alignas(16) float terms[Block][64];
    int filled = 0;

    // Works out the terms of the waiting rows, adds them to the records and then logs. A full
    // block uses four separate sums side by side; a shorter rest is summed row by row, with the
    // same order of additions inside each record.
    auto finish = [&](int used) {
        bool aboveOne[Block];
        for (int b = 0; b < used; ++b)
            aboveOne[b] = rowTerms(rows[b], query, maxima, terms[b]);
        if (used == Block) {
            double s0 = pending[0]->distance, s1 = pending[1]->distance;
            double s2 = pending[2]->distance, s3 = pending[3]->distance;
            for (int k = 0; k < FeatureValueCount; ++k) {
                s0 += double(terms[0][k]);
                s1 += double(terms[1][k]);
                s2 += double(terms[2][k]);
                s3 += double(terms[3][k]);
            }
            const double sums[Block] = {s0, s1, s2, s3};
            for (int b = 0; b < Block; ++b)
                pending[b]->distance = std::isnan(sums[b]) ? UncomparableDistance : sums[b];
        } else {
            for (int b = 0; b < used; ++b) {
                double sum = pending[b]->distance;
                for (int k = 0; k < FeatureValueCount; ++k)
                    sum += double(terms[b][k]);
                pending[b]->distance = std::isnan(sum) ? UncomparableDistance : sum;
            }
        }
        for (int b = 0; b < used; ++b) {
            if (report && aboveOne[b])
                logTermsAboveOne(rows[b], query, maxima, terms[b]);
        }
    };

    for (int i = 0; i < count; ++i) {
        IndexDistance &record = records[i];
        const char *row = comparedRow(table, tableLength, record.index, query);
        if (!row)
            continue;
        pending[filled] = &record;
        rows[filled] = row;
        // Only usable rows fill the block, so skipped records leave no gaps. With 10 usable rows
        // finish() runs for 4, 4 and, after the loop, 2.
        if (++filled == Block) {
            finish(Block);
            filled = 0;
        }
    }
    if (filled > 0)
        finish(filled);
}

bool distanceLess(const IndexDistance &a, const IndexDistance &b)
{
    // A plain < would make NaN equivalent to every number, which breaks the ordering std::sort
    // relies on. Here 0.5 comes before NaN, NaN never comes before 0.5, and two NaNs tie.
    return !std::isnan(a.distance) && (std::isnan(b.distance) || a.distance < b.distance);
}

void sortByDistance(QList<IndexDistance> &records)
{
    std::sort(records.begin(), records.end(), distanceLess);
}

QList<int> getBestMatches(const QList<IndexDistance> &records, int count, const QList<int> &keep)
{
    // Ranking works on a copy, so the caller's records keep their order and can gather further
    // distances.
    std::vector<IndexDistance> ordered = keptRecords(records, keep);
    return bestOf(ordered, count);
}

QList<int> getBestMatches(const QVector<IndexDistance> &records, int count, const QList<int> &keep)
{
    std::vector<IndexDistance> ordered = keptRecords(records, keep);
    return bestOf(ordered, count);
}

QList<double> featureMaximums(const QList<const QVector<float> *> &vectors)
{
    QList<double> maxima;
    for (int j = 0; j < FeatureValueCount; ++j)
        maxima.append(-100000.0);
    for (const QVector<float> *vector : vectors) {
        if (!vector)
            continue;
        // A short vector takes part with the features it has. A feature that no vector supplies
        // keeps the starting value.
        const int count = std::min(FeatureValueCount, int(vector->size()));
        for (int j = 0; j < count; ++j) {
            const float magnitude = std::fabs(vector->at(j));
            // A comparison with NaN is false, so NaN never wins.
            if (double(magnitude) > maxima.at(j))
                maxima[j] = double(magnitude);
        }
    }
    return maxima;
}

float featuresDistance(const QVector<float> *a, const QVector<float> *b, const QList<double> &maxima)
{
    if (!a || !b)
        return 0.0f;
    // The shortest of the three lists sets how many features count. The division is done in double
    // but the sum is rounded to float at each step, so the result need not equal
    // accumulateDistances bit for bit, and a NaN is returned as it is.
    const int count = std::min({FeatureValueCount, int(a->size()), int(b->size()), int(maxima.size())});
    float sum = 0.0f;
    for (int k = 0; k < count; ++k)
        sum += std::fabs(a->at(k) - b->at(k)) / maxima.at(k);
    return sum;
}

QVector<float> featuresFromBytes(const char *row)
{
    return FeatureFolder::rowValues(row);
}

QByteArray featuresToBytes(const QVector<float> &features)
{
    return FeatureFolder::rowBytes(features);
}

} // namespace sim

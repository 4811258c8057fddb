#include "similaritykernel.h"

#include "featurefolder.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

bool IsNan(double x)
{
    return std::isnan(x);
}

namespace sim {

const double UncomparableDistance = double(FLT_MAX);

namespace {

float floatAt(const char *bytes)
{
    const quint32 bits = qFromLittleEndian<quint32>(bytes);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
    for (int k = 0; k < FeatureValueCount; ++k) {
        if (std::isnan(query[k]))
            return true;
    }

    for (IndexDistance &record : records) {
        const qint64 offset = qint64(record.index) * FeatureRowBytes;
        if (record.index < 0 || offset + FeatureRowBytes > tableLength)
            continue;
        const char *row = table + offset;
        if (static_cast<const void *>(row) == static_cast<const void *>(query))
            continue;

        double sum = record.distance;
        for (int k = 0; k < FeatureValueCount; ++k) {
            const float value = floatAt(row + 4 * k);
            const float term = std::fabs(query[k] - value) / maxima[k];
            if (term > 1.0f)
                qDebug() << "M_4_ Problem with similarity" << k << query[k] << value << maxima[k] << term;
            sum += double(term);
        }
        record.distance = std::isnan(sum) ? UncomparableDistance : sum;
    }
    return true;
}

bool distanceLess(const IndexDistance &a, const IndexDistance &b)
{
    return !std::isnan(a.distance) && (std::isnan(b.distance) || a.distance < b.distance);
}

void sortByDistance(QList<IndexDistance> &records)
{
    std::sort(records.begin(), records.end(), distanceLess);
}

QList<int> getBestMatches(const QList<IndexDistance> &records, int count, const QList<int> &keep)
{
    QList<IndexDistance> ordered;
    if (keep.isEmpty()) {
        ordered = records;
    } else {
        for (const IndexDistance &record : records) {
            if (keep.contains(record.index))
                ordered.append(record);
        }
    }
    sortByDistance(ordered);

    QList<int> best;
    const int places = std::min(count, int(ordered.size()));
    for (int i = 0; i < places; ++i) {
        const IndexDistance &record = ordered.at(i);
        if (IsNan(record.distance) || record.distance == UncomparableDistance) {
            qDebug() << "M_4_ IsNan returned true" << record.distance;
            continue;
        }
        best.append(record.index);
    }
    return best;
}

QList<double> featureMaximums(const QList<const QVector<float> *> &vectors)
{
    QList<double> maxima;
    for (int j = 0; j < FeatureValueCount; ++j)
        maxima.append(-100000.0);
    for (const QVector<float> *vector : vectors) {
        if (!vector)
            continue;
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

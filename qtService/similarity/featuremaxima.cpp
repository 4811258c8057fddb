/*
 * Folds feature rows into one running maximum per position; the byte form of raise() decodes a row
 * and passes it to the float form, and toBytes() writes the maxima in that same row layout.
 */
#include "featuremaxima.h"

#include "featurefolder.h"

#include <QtEndian>

#include <cmath>

namespace sim {

FeatureMaxima::FeatureMaxima()
    : m_values(FeatureFolder::ValueCount, 0.0f)
{
}

void FeatureMaxima::raise(const char *row)
{
    float values[FeatureFolder::ValueCount];
    for (int j = 0; j < FeatureFolder::ValueCount; ++j)
        values[j] = qFromLittleEndian<float>(row + 4 * j);
    raise(values);
}

void FeatureMaxima::raise(const float *values)
{
    float *maxima = m_values.data();
    for (int j = 0; j < FeatureFolder::ValueCount; ++j) {
        // A comparison with NaN is false, so NaN never wins.
        const double magnitude = std::fabs(double(values[j]));
        // A maximum of 2 raised with -3 becomes 3; equal magnitudes change nothing.
        if (magnitude > double(maxima[j]))
            maxima[j] = float(magnitude);
    }
}

QByteArray FeatureMaxima::toBytes() const
{
    QByteArray bytes(FeatureFolder::RowBytes, '\0');
    for (int j = 0; j < FeatureFolder::ValueCount; ++j)
        qToLittleEndian<float>(m_values.at(j), bytes.data() + 4 * j);
    return bytes;
}

} // namespace sim

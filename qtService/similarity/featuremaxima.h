#pragma once

#include <QByteArray>
#include <QVector>

namespace sim {

// The 61 per-position maxima of maximums.bin: value j is the largest
// absolute value at position j over every vector raised with, starting at
// 0.0. A NaN never raises a maximum; an infinity or FLT_MAX does.
class FeatureMaxima
{
public:
    FeatureMaxima();

    // Raises with one vector of 61 little-endian floats (a 244-byte row).
    void raise(const char *row);
    void raise(const float *values);

    const QVector<float> &values() const { return m_values; }
    // The 244 bytes of maximums.bin.
    QByteArray toBytes() const;

private:
    QVector<float> m_values;
};

} // namespace sim

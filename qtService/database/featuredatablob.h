#pragma once

#include <QByteArray>

class FontFeatures;

// The stored form of all vectors of one font: one 245-byte record per
// character (the low 8 bits of its code, then its 61 words little-endian),
// no header. The words are copied as they are and never read as floats.
class FeatureDataBlob
{
public:
    static constexpr int vectorWords = 61;
    static constexpr int recordBytes = 1 + 4 * vectorWords;

    static QByteArray fromFeatures(const FontFeatures &features);
    // Adds every whole record of the blob to `features`; false when bytes
    // that make no whole record are left at the end (they are skipped).
    static bool toFeatures(const QByteArray &blob, FontFeatures &features);
};

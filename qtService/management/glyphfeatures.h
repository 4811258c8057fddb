#pragma once

#include "umatrix.h"

#include <QList>
#include <QPair>
#include <QVector>

#include <limits>

class OrvFontFile;
class QImage;

namespace vez {

// The shape of one character: 61 single-precision values. Leaving memory it
// is 244 bytes, value k little-endian in bytes 4k to 4k+3.
using GlyphFeatureVector = QVector<float>;

constexpr int GlyphFeatureCount = 61;

// Every value of the vector of a character the face has no glyph for.
constexpr float MissingGlyphFeature = std::numeric_limits<float>::max();

// The pixel size at which characters are measured.
constexpr int FeaturePixelSize = 100;

// The character sets a font is analysed with.
extern const char FullCharacterSet[];    // 62 characters
extern const char ReducedCharacterSet[]; // 11 characters

// How a pixel counts as ink.
enum InkMode {
    AnyInk = 0,  // anything but pure white, so partly covered pixels count
    BlackInk = 1 // pure black only; an image without any falls back to AnyInk
};

// Centre of mass, 1-based: first the row, then the column. NaN without ink.
using UmatrixCentroid = QPair<float, float>;

Umatrix imgToUmatrix(const QImage &image, int mode);
Umatrix renderCharacterToUmatrix(OrvFontFile *fontFile, ushort character, int mode);

float rawMoment(const Umatrix &matrix, int p, int q);
float centralMoment(const Umatrix &matrix, int p, int q, const UmatrixCentroid &centroid);
UmatrixCentroid umatrixCentroid(const Umatrix &matrix);
QVector<float> momentFeatures(const Umatrix &matrix, const UmatrixCentroid &centroid, bool byRows);
QList<Umatrix> splitUmatrix(const Umatrix &matrix, const UmatrixCentroid &centroid, bool byRows);

// Overwrites all 61 values of features; returns the 15 matrices described
// (the whole glyph, then the parts of the first, second and third cut).
QList<Umatrix> computeFeatures(Umatrix matrix, GlyphFeatureVector &features);

} // namespace vez

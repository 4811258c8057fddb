#pragma once

#include "glyphfeatures.h"

#include <QString>

// The query vector of a glyph drawn in an image file.
namespace vez {

// The glyph of an image file, black pixels as ink. When the file cannot be
// read as an image, failed is set and the matrix is an empty 10 x 10 one.
Umatrix imageFileToUmatrix(const QString &path, bool *failed);

// The 61 feature values of a glyph matrix.
GlyphFeatureVector featuresFromUmatrix(const Umatrix &matrix);

} // namespace vez

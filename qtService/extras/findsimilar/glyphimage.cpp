/*
 * Turns an image file into a glyph matrix and the matrix into the feature values that a comparison
 * job uses as its query, with unreadable images reported through a flag.
 */
#include "glyphimage.h"

#include <QImage>

namespace vez {

Umatrix imageFileToUmatrix(const QString &path, bool *failed)
{
    const QImage image(path);
    if (image.isNull()) {
        if (failed)
            *failed = true;
        return Umatrix(10, 10);
    }
    if (failed)
        *failed = false;
    return imgToUmatrix(image, BlackInk);
}

GlyphFeatureVector featuresFromUmatrix(const Umatrix &matrix)
{
    GlyphFeatureVector features(GlyphFeatureCount, 0.0f);
    computeFeatures(matrix, features);
    return features;
}

} // namespace vez

#include "glyphfeatures.h"

#include <QDebug>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace vez {

const char FullCharacterSet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const char ReducedCharacterSet[] = "QhltGMJKaWf";

namespace {

// The nearest integer, halves upward; NaN counts as 0.
float nearest(float value)
{
    if (std::isnan(value))
        return 0.0f;
    const float lower = std::floor(value);
    // Unlike floor(value + 0.5), which rounds 0.49999997 up, the difference
    // value - lower is exact.
    return value - lower >= 0.5f ? lower + 1.0f : lower;
}

// nearest() of a matrix cell. Cells hold 0 (background) or 1 (ink) unless
// a matrix was made by hand, and those two are their own nearest integers.
inline float cellInk(float value)
{
    return value == 0.0f || value == 1.0f ? value : nearest(value);
}

// base^exponent in single precision. The exponents used are small, and for
// them repeated multiplication of whole numbers is exact, as a power would be.
float power(float base, int exponent)
{
    float result = 1.0f;
    for (int k = 0; k < exponent; ++k)
        result *= base;
    return result;
}

// Sum over all cells of (i - rowOrigin)^p * (j - columnOrigin)^q * n(v), 1-based
// indexes, row by row. Cells without ink add nothing and are skipped: their
// terms are zeros, which leave a running sum unchanged.
float momentSum(const Umatrix &matrix, int p, int q, float rowOrigin, float columnOrigin)
{
    float sum = 0.0f;
    const float *value = matrix.values.constData();
    for (quint64 i = 1; i <= matrix.rows; ++i) {
        const float rowFactor = power(float(i) - rowOrigin, p);
        for (quint64 j = 1; j <= matrix.columns; ++j, ++value) {
            const float ink = cellInk(*value);
            if (ink == 0.0f)
                continue;
            sum += rowFactor * power(float(j) - columnOrigin, q) * ink;
        }
    }
    return sum;
}

// The raw moments m00, m10 and m01 in one pass. With the exponents 0 and 1
// the general term rowFactor * columnFactor * ink reduces exactly (a factor
// 1 changes no bit) to the products below, added in the same order.
void centroidSums(const Umatrix &matrix, float *mass, float *rowSum, float *columnSum)
{
    float m00 = 0.0f, m10 = 0.0f, m01 = 0.0f;
    const float *value = matrix.values.constData();
    for (quint64 i = 1; i <= matrix.rows; ++i) {
        const float row = float(i);
        for (quint64 j = 1; j <= matrix.columns; ++j, ++value) {
            const float ink = cellInk(*value);
            if (ink == 0.0f)
                continue;
            m00 += ink;
            m10 += row * ink;
            m01 += float(j) * ink;
        }
    }
    *mass = m00;
    *rowSum = m10;
    *columnSum = m01;
}

// The four central moments the features use, around the matrix's own
// centroid, in one pass; the terms are those of the general sum (see
// centroidSums): (dr * dc) * ink, (dr * dr) * ink, (dc * dc) * ink and ink.
QVector<float> momentFeaturesAround(const Umatrix &matrix, const UmatrixCentroid &own,
                                    const UmatrixCentroid &centroid, bool byRows)
{
    const float rowOrigin = nearest(own.first);
    const float columnOrigin = nearest(own.second);
    QVector<float> columnDistance(int(matrix.columns));
    QVector<float> columnSquare(int(matrix.columns));
    for (quint64 j = 1; j <= matrix.columns; ++j) {
        const float dc = float(j) - columnOrigin;
        columnDistance[int(j - 1)] = dc;
        columnSquare[int(j - 1)] = dc * dc;
    }
    const float *distance = columnDistance.constData();
    const float *square = columnSquare.constData();
    float mu11 = 0.0f, mu20 = 0.0f, mu02 = 0.0f, mu00 = 0.0f;
    const float *value = matrix.values.constData();
    for (quint64 i = 1; i <= matrix.rows; ++i) {
        const float dr = float(i) - rowOrigin;
        const float dr2 = dr * dr;
        for (quint64 j = 0; j < matrix.columns; ++j, ++value) {
            const float ink = cellInk(*value);
            if (ink == 0.0f)
                continue;
            mu11 += dr * distance[j] * ink;
            mu20 += dr2 * ink;
            mu02 += square[j] * ink;
            mu00 += ink;
        }
    }
    const float s = mu00 * mu00;
    const float position = byRows ? centroid.first / float(matrix.rows) : centroid.second / float(matrix.columns);
    return {position, mu11 / s, mu20 / s, mu02 / s};
}

Umatrix subMatrix(const Umatrix &matrix, quint64 firstRow, quint64 rowCount, quint64 firstColumn,
                  quint64 columnCount)
{
    Umatrix part(rowCount, columnCount);
    // Whole rows at a time, straight between the buffers.
    const float *source = matrix.values.constData();
    float *target = part.values.data();
    for (quint64 i = 0; i < rowCount; ++i) {
        const float *row = source + (firstRow + i) * matrix.columns + firstColumn;
        std::copy(row, row + columnCount, target + i * columnCount);
    }
    return part;
}

bool isInk(QRgb pixel, int mode)
{
    const int red = qRed(pixel);
    const int green = qGreen(pixel);
    const int blue = qBlue(pixel);
    if (mode == BlackInk)
        return red == 0 && green == 0 && blue == 0;
    return !(red == 255 && green == 255 && blue == 255);
}

} // namespace

Umatrix imgToUmatrix(const QImage &image, int mode)
{
    qDebug() << "M_4_"
             << "vez::imgToUmatrix"
             << "img size:" << image.size();
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image
                                                                : image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width();
    const int height = argb.height();
    Umatrix full(quint64(qMax(height, 0)), quint64(qMax(width, 0)));
    int left = width, right = -1, top = height, bottom = -1;
    float *cells = full.values.data();
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        float *cell = cells + qint64(y) * width;
        for (int x = 0; x < width; ++x) {
            if (isInk(line[x], mode)) {
                cell[x] = 1.0f;
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right < 0)
        return mode == BlackInk ? imgToUmatrix(image, AnyInk) : full;
    return subMatrix(full, quint64(top), quint64(bottom - top + 1), quint64(left), quint64(right - left + 1));
}

float rawMoment(const Umatrix &matrix, int p, int q)
{
    return momentSum(matrix, p, q, 0.0f, 0.0f);
}

float centralMoment(const Umatrix &matrix, int p, int q, const UmatrixCentroid &centroid)
{
    return momentSum(matrix, p, q, nearest(centroid.first), nearest(centroid.second));
}

UmatrixCentroid umatrixCentroid(const Umatrix &matrix)
{
    float mass = 0.0f, rowSum = 0.0f, columnSum = 0.0f;
    centroidSums(matrix, &mass, &rowSum, &columnSum);
    return UmatrixCentroid(rowSum / mass, columnSum / mass);
}

QVector<float> momentFeatures(const Umatrix &matrix, const UmatrixCentroid &centroid, bool byRows)
{
    return momentFeaturesAround(matrix, umatrixCentroid(matrix), centroid, byRows);
}

QList<Umatrix> splitUmatrix(const Umatrix &matrix, const UmatrixCentroid &centroid, bool byRows)
{
    if (std::isnan(centroid.first) || std::isnan(centroid.second))
        return {matrix, matrix};
    const quint64 length = byRows ? matrix.rows : matrix.columns;
    float cut = byRows ? centroid.first : centroid.second;
    if (cut >= float(length))
        cut = float(length / 2);
    const quint64 k = quint64(cut);
    if (byRows)
        return {subMatrix(matrix, 0, k, 0, matrix.columns),
                subMatrix(matrix, k, matrix.rows - k, 0, matrix.columns)};
    return {subMatrix(matrix, 0, matrix.rows, 0, k), subMatrix(matrix, 0, matrix.rows, k, matrix.columns - k)};
}

QList<Umatrix> computeFeatures(Umatrix matrix, GlyphFeatureVector &features)
{
    features.resize(GlyphFeatureCount);
    features[0] = std::tanh(float(matrix.columns) / float(matrix.rows));

    // Each level cuts every matrix of the level above at its own centroid,
    // alternately across the columns, the rows and the columns again.
    QList<Umatrix> cuts{matrix};
    QList<bool> reportsRows{false};
    QVector<UmatrixCentroid> centroids; // of the parts cut so far, in order
    int first = 0;
    for (const bool cutByRows : {false, true, false}) {
        const int last = cuts.size();
        for (int k = first; k < last; ++k) {
            const Umatrix &part = cuts.at(k);
            centroids.append(umatrixCentroid(part));
            const QList<Umatrix> halves = splitUmatrix(part, centroids.last(), cutByRows);
            cuts << halves;
            // A part cut across the columns reports its vertical position.
            reportsRows << !cutByRows << !cutByRows;
        }
        first = last;
    }

    for (int k = 0; k < cuts.size(); ++k) {
        const Umatrix &part = cuts.at(k);
        const UmatrixCentroid centroid = k < centroids.size() ? centroids.at(k) : umatrixCentroid(part);
        const QVector<float> group = momentFeaturesAround(part, centroid, centroid, reportsRows.at(k));
        for (int v = 0; v < 4; ++v)
            features[1 + 4 * k + v] = group.at(v);
    }
    return cuts;
}

} // namespace vez

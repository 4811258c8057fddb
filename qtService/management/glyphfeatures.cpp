#include "glyphfeatures.h"

#include <QDebug>
#include <QImage>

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
            const float ink = nearest(*value);
            if (ink == 0.0f)
                continue;
            sum += rowFactor * power(float(j) - columnOrigin, q) * ink;
        }
    }
    return sum;
}

Umatrix subMatrix(const Umatrix &matrix, quint64 firstRow, quint64 rowCount, quint64 firstColumn,
                  quint64 columnCount)
{
    Umatrix part(rowCount, columnCount);
    for (quint64 i = 0; i < rowCount; ++i)
        for (quint64 j = 0; j < columnCount; ++j)
            part(i, j) = matrix.at(firstRow + i, firstColumn + j);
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
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const QRgb pixel = reinterpret_cast<const QRgb *>(argb.constScanLine(y))[x];
            if (isInk(pixel, mode)) {
                full(quint64(y), quint64(x)) = 1.0f;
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
    const float mass = rawMoment(matrix, 0, 0);
    return UmatrixCentroid(rawMoment(matrix, 1, 0) / mass, rawMoment(matrix, 0, 1) / mass);
}

QVector<float> momentFeatures(const Umatrix &matrix, const UmatrixCentroid &centroid, bool byRows)
{
    const UmatrixCentroid own = umatrixCentroid(matrix);
    const float mu11 = centralMoment(matrix, 1, 1, own);
    const float mu20 = centralMoment(matrix, 2, 0, own);
    const float mu02 = centralMoment(matrix, 0, 2, own);
    const float mu00 = centralMoment(matrix, 0, 0, own);
    const float s = mu00 * mu00;
    const float position = byRows ? centroid.first / float(matrix.rows) : centroid.second / float(matrix.columns);
    return {position, mu11 / s, mu20 / s, mu02 / s};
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
    int first = 0;
    for (const bool cutByRows : {false, true, false}) {
        const int last = cuts.size();
        for (int k = first; k < last; ++k) {
            const Umatrix &part = cuts.at(k);
            const QList<Umatrix> halves = splitUmatrix(part, umatrixCentroid(part), cutByRows);
            cuts << halves;
            // A part cut across the columns reports its vertical position.
            reportsRows << !cutByRows << !cutByRows;
        }
        first = last;
    }

    for (int k = 0; k < cuts.size(); ++k) {
        const Umatrix &part = cuts.at(k);
        const QVector<float> group = momentFeatures(part, umatrixCentroid(part), reportsRows.at(k));
        for (int v = 0; v < 4; ++v)
            features[1 + 4 * k + v] = group.at(v);
    }
    return cuts;
}

} // namespace vez

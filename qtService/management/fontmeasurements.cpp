/*
 * Measures an opened font face and stores the results in its font record.
 * FontMeasurements::measure drives the work and returns the serif measure of 'L' for later
 * classification. Some measurements ask the font metrics, while others scan the ink of a rendered
 * image or matrix. They share one face and change its pixel size as they go, so their order
 * matters. serifMeasure, italicAngle and isSmallCapsRatios work on plain data and need no face.
 */
#include "fontmeasurements.h"

#include "glyphfeatures.h"
#include "orvfontfile.h"
#include "orvfontmetrics.h"
#include "orvfontpainter.h"
#include "staticfont.h"
#include "umatrix.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QImage>

#include <cmath>

namespace vez {

const char FontMeasurements::SampleSentence[] = "The quick brown fox jump over a lazy dog";

namespace {

// At 72 dots per inch a point is one pixel, so 120 points give 120 pixels per em.
constexpr int WeightPointSize = 120;
constexpr int WeightDpi = 72;
constexpr int WeightScaledHeight = 40;
constexpr double WeightBandTop = 0.4;
// 0.6 - 0.4 in double precision: the band is 7 rows, not 8.
constexpr double WeightBandHeight = 0.19999999999999996;
constexpr double SmallCapsTolerance = 1.05;
constexpr double SerifFirstRowsShare = 0.15;
constexpr int SerifWiderThanStem = 6666;
// 180 / 3.14, the degree factor of the angle.
constexpr double DegreesPerRadian = 57.324840764331206;

const char MissingLetters[] = "qwertyuiopasdfghjklzxcvbnm";
const char BoxedLetters[] = "IWZO";
// The lower-case forms normally differ in build: b, l and f rise high, a and o do not, and q
// descends. An ordinary face therefore gives uneven height ratios.
const char SmallCapsLetters[] = "AOBLFQ";

// First and last ink column of a matrix row, -1 when the row has no ink.
QPair<int, int> inkColumns(const Umatrix &matrix, quint64 row)
{
    int first = -1, last = -1;
    for (quint64 column = 0; column < matrix.columns; ++column) {
        if (matrix.at(row, column) != 0.0f) {
            if (first < 0)
                first = int(column);
            last = int(column);
        }
    }
    return {first, last};
}

bool rowHasInk(const Umatrix &matrix, quint64 row)
{
    return inkColumns(matrix, row).first >= 0;
}

} // namespace

int FontMeasurements::measure(OrvFontFile *face, StaticFont &font)
{
    // The x-height values are taken at the feature size, so this must precede the weight
    // measurement, which leaves the face at another size.
    face->setPixelSize(FeaturePixelSize);
    const QSize x = xSize(face);
    font.setHwi(x.width());
    font.setHhe(x.height());

    font.setHwe(getFontWeight(face));

    bool missingUpper = false, missingLower = false;
    checkMissingLetters(face, &missingUpper, &missingLower);
    font.setClassification(StaticFont::UncompleteUpper, missingUpper);
    font.setClassification(StaticFont::UncompleteLower, missingLower);
    qDebug().noquote() << "M_4_ missingupper =" << missingUpper << "missinglower =" << missingLower;

    bool boxed = false;
    // Boxed is judged on a complete alphabet only, upper case preferred. With letters missing from
    // both cases it stays false.
    if (!missingUpper)
        boxed = isBoxed(face, true);
    else if (!missingLower)
        boxed = isBoxed(face, false);
    font.setClassification(StaticFont::Boxed, boxed);
    font.setClassification(StaticFont::Smallcaps, isSmallCaps(face));
    font.setClassification(StaticFont::Monospace, isMonospaced(face));

    const int serifMeasureOfL = serifStyleOfL(face);
    if (!face->hasCharacter('L'))
        font.setSerifStyle(0);
    qDebug().noquote() << "M_4_" << font.familyName() << " - serifStyleOfL" << serifMeasureOfL;

    font.setItalicAngle(getItalicAngle(face, 'k'));

    // Comes last because it opens the face anew by index and sets the size again.
    const QSize sample = sampleSentenceSize(face, font.faceIndex());
    font.setSpecificWidth(sample.width());
    font.setSpecificHeight(sample.height());
    qDebug().noquote() << "M_4_ Specific width and height: " << sample.width() << " " << sample.height();
    return serifMeasureOfL;
}

bool FontMeasurements::isMonospaced(OrvFontFile *face)
{
    // Many monospaced fonts leave the fixed-pitch flag clear; like fontconfig,
    // measure the advances of the printable ASCII characters.
    return face->isFixedWidth() || face->hasEqualAdvances(0x20, 0x7E);
}

QSize FontMeasurements::xSize(OrvFontFile *face)
{
    if (!face->hasCharacter('x')) {
        qDebug().noquote() << "E_1_ Cannot load letter Line:" << __LINE__;
        return QSize(0, 0);
    }
    const OrvFontMetrics metrics(face);
    return QSize(metrics.characterWidth('x'), metrics.characterHeight('x'));
}

int FontMeasurements::getFontWeight(OrvFontFile *face)
{
    QElapsedTimer stopwatch;
    stopwatch.start();

    OrvFontPainter::TextImageOptions options;
    options.dpi = WeightDpi;
    options.pointSize = WeightPointSize;
    options.text = QStringLiteral("OUILT");
    options.margins = true;
    options.color = 0xFF000000;
    QImage image;
    OrvFontPainter painter(nullptr, face);
    if (!painter.renderTextImage(face, options, image, Qt::AlignLeft))
        return 0;
    // Only shrinking is allowed, as enlarging a smaller image would invent ink. The -1 keeps this
    // case apart from the 0 of a failed rendering.
    if (image.height() < WeightScaledHeight)
        return -1;

    const QImage scaled = image.scaledToHeight(WeightScaledHeight, Qt::SmoothTransformation);
    // The band starts at row 16 of 40, so rows 16 to 22 are summed. It crosses the middle of the
    // letters and avoids the horizontal strokes at their top and bottom.
    const int top = int(WeightScaledHeight * WeightBandTop);
    const int rows = int(WeightScaledHeight * WeightBandHeight);
    double sum = 0.0;
    for (int y = top; y < top + rows && y < scaled.height(); ++y) {
        // Adds up coverage, with a fully opaque pixel counting 1 and an edge pixel a fraction. A
        // stem 10 pixels wide contributes about 70 over the seven rows. The sum is not divided by
        // the image width.
        for (int x = 0; x < scaled.width(); ++x)
            sum += qAlpha(scaled.pixel(x, y)) / 255.0;
    }
    qDebug().noquote() << "M_4_ Weight:" << sum << sum << scaled.width() * rows;
    qDebug().noquote() << "M_4_ Function vez::AdvancedFont::getFontWeight done in" << stopwatch.elapsed() << "ms";
    return sum < 0 ? 0 : int(sum);
}

// Both result pointers are written unconditionally and must not be null.
void FontMeasurements::checkMissingLetters(OrvFontFile *face, bool *missingUpper, bool *missingLower)
{
    const OrvFontMetrics metrics(face);
    const auto firstMissing = [&](bool upper) -> int {
        // Wrapping the literal in a QByteArray leaves out its terminating zero, which a loop over
        // the bare array would visit as a letter.
        for (const char letter : QByteArray(MissingLetters)) {
            const ushort character = upper ? ushort(letter - 'a' + 'A') : ushort(letter);
            // A glyph that exists but has no height counts as missing too, which catches fonts
            // that map letters to blank glyphs.
            if (!face->hasCharacter(character) || metrics.characterHeight(character) == 0) {
                qDebug().noquote() << "M_4_ Missing letter:" << QChar(character) << MissingLetters << Q_FUNC_INFO;
                return character;
            }
        }
        return 0;
    };
    *missingLower = firstMissing(false) != 0;
    *missingUpper = firstMissing(true) != 0;
}

bool FontMeasurements::isBoxed(OrvFontFile *face, bool upperCase)
{
    const OrvFontMetrics metrics(face);
    QByteArray letters(BoxedLetters);
    if (!upperCase)
        letters = letters.toLower();
    const int width = metrics.characterWidth(ushort(letters.at(0)));
    bool boxed = true;
    // After the first mismatch the short circuit skips the remaining width queries.
    for (const char letter : letters)
        boxed = boxed && metrics.characterWidth(ushort(letter)) == width;
    qDebug().noquote() << "M_4_ vez::AdvancedFont::isBoxed returns" << boxed;
    return boxed;
}

// In small capitals each lower-case letter is a scaled capital, so the height ratio of upper to
// lower is nearly the same for every pair. A face lacking either case of a sample letter is not
// small caps.
bool FontMeasurements::isSmallCaps(OrvFontFile *face)
{
    const OrvFontMetrics metrics(face);
    QList<double> ratios;
    for (const char letter : QByteArray(SmallCapsLetters)) {
        const ushort upper = ushort(letter);
        const ushort lower = ushort(QChar::toLower(uint(upper)));
        if (!face->hasCharacter(upper) || !face->hasCharacter(lower))
            return false;
        ratios.append(double(metrics.characterHeight(upper)) / double(metrics.characterHeight(lower)));
    }
    qDebug().noquote() << "M_4_" << Q_FUNC_INFO << ratios;
    return isSmallCapsRatios(ratios);
}

bool FontMeasurements::isSmallCapsRatios(const QList<double> &ratios)
{
    double minimum = 100.0;
    for (double ratio : ratios)
        minimum = std::min(minimum, ratio);
    // A zero minimum would make the division below meaningless.
    if (minimum == 0.0)
        return false;
    for (double ratio : ratios) {
        if (ratio / minimum > SmallCapsTolerance)
            return false;
    }
    return true;
}

int FontMeasurements::serifStyleOfL(OrvFontFile *face)
{
    if (!face->hasCharacter('L')) {
        qDebug().noquote() << "E_1_ Cannot load letter Line:" << __LINE__;
        return NoSerifMeasure;
    }
    return serifMeasure(renderCharacterToUmatrix(face, 'L', BlackInk));
}

// Relates the widest ink extent near the top of 'L' to the extent in the last row above half
// height, as a percentage. With ink in rows 0 to 119, rows 0 to 17 give the widest and row 58 the
// stem; extents of 30 and 12 yield 250. A plain stem yields about 100, below the classifier's
// threshold of 120.
int FontMeasurements::serifMeasure(const Umatrix &matrix)
{
    int first = -1, last = -1;
    for (quint64 row = 0; row < matrix.rows; ++row) {
        if (rowHasInk(matrix, row)) {
            if (first < 0)
                first = int(row);
            last = int(row);
        }
    }
    // A blank matrix leaves both at -1. Raised to 0 they make the half-height test below return 0.
    first = std::max(first, 0);
    last = std::max(last, 0);
    const int half = last / 2;
    if (first >= half)
        return 0;

    const double t = first + SerifFirstRowsShare * (last - first);
    int widest = 0, span = 0;
    for (int row = first; row < half; ++row) {
        const QPair<int, int> columns = inkColumns(matrix, quint64(row));
        // Keeps the value of the latest row, so after the loop it describes the row just above
        // half height. Being a difference of columns, it is one less than the pixel count, and 0
        // for a blank row.
        span = std::max(columns.second, 0) - std::max(columns.first, 0);
        if (t > row)
            widest = std::max(widest, span);
    }
    // A top narrower than the stem row gets a fixed value far above the serif threshold instead of
    // a percentage.
    if (span > widest)
        return SerifWiderThanStem;
    // Guards the division that follows.
    if (span == 0)
        return 0;
    return int(float(widest) / float(span) * 100.0f);
}

int FontMeasurements::getItalicAngle(OrvFontFile *face, ushort character)
{
    face->setPixelSize(FeaturePixelSize);
    const int angle = italicAngle(renderCharacterToUmatrix(face, character, BlackInk));
    qDebug().noquote() << "M_4_ italic_angle: " << angle;
    return angle;
}

// Compares the left ink edge at 30 and 70 percent of the height; a lean to the right is positive.
// With 100 rows and edges at columns 20 and 10, dx is -10 and dy 40, which gives 14 degrees. The
// result is truncated towards zero.
int FontMeasurements::italicAngle(const Umatrix &matrix)
{
    const int rows = int(matrix.rows);
    const int upper = int(rows * 0.3);
    const int lower = int(rows * 0.7);
    int x1 = -1, x2 = -1;
    // If the starting row is blank, the search moves towards the top, and the one below towards
    // the bottom, so the two never cross.
    for (int row = upper; row >= 0 && row < rows && x1 < 0; --row)
        x1 = inkColumns(matrix, quint64(row)).first;
    for (int row = lower; row < rows && x2 < 0; ++row)
        x2 = inkColumns(matrix, quint64(row)).first;
    if (x1 == -1 || x2 == -1)
        return 0;

    int dx = x2 - x1;
    // A shift of a single column may come from pixel rounding alone and counts as upright.
    if (std::abs(dx) == 1)
        dx = 0;
    const int dy = lower - upper;
    const double h = std::sqrt(double(dy) * dy + double(dx) * dx);
    // Happens when the matrix is so low that both heights fall on the same row; dividing would
    // fail.
    if (h == 0.0)
        return 0;
    return int(std::asin(-dx / h) * DegreesPerRadian);
}

QSize FontMeasurements::sampleSentenceSize(OrvFontFile *face, int faceIndex)
{
    face->open(faceIndex);
    face->setPixelSize(FeaturePixelSize);
    const QRect box = OrvFontMetrics(face).textBoundingRect(QString::fromLatin1(SampleSentence));
    qDebug().noquote() << "M_4_" << box.size();
    // The right and bottom of a QRect are the last pixels inside it, hence the added 1: left 2 and
    // right 301 make a width of 300.
    return QSize(box.right() - box.left() + 1, box.bottom() - box.top() + 1);
}

} // namespace vez

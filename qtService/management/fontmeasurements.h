#pragma once

#include <QSize>
#include <QString>

class OrvFontFile;

namespace vez {

class StaticFont;
struct Umatrix;

// The measurements and style tests the analyser takes of a face: x size,
// ink weight, missing letters, Boxed, small capitals, fixed width, the
// serif measure of 'L', the italic angle and the sample-sentence size.
// Each works on the given open face at the pixel size it leaves set.
class FontMeasurements
{
public:
    // Runs every measure in order and writes the results into the record;
    // returns the serif measure of 'L', which stays with the analyser.
    static int measure(OrvFontFile *face, StaticFont &font);

    // The glyph width and height of 'x' at the current size; 0 without 'x'.
    static QSize xSize(OrvFontFile *face);
    // Ink of "OUILT" in a band of the text scaled to 40 pixels high: 0 when
    // it cannot be rendered, -1 when the text is lower than 40 pixels.
    // Leaves the face at 120 pixels per em.
    static int getFontWeight(OrvFontFile *face);
    static void checkMissingLetters(OrvFontFile *face, bool *missingUpper, bool *missingLower);
    static bool isBoxed(OrvFontFile *face, bool upperCase);
    static bool isSmallCaps(OrvFontFile *face);
    static bool isSmallCapsRatios(const QList<double> &ratios);
    // The fixed-width flag, or one advance for every printable ASCII
    // character the face maps.
    static bool isMonospaced(OrvFontFile *face);
    // The serif measure of 'L'; 0 without 'L'.
    static int serifStyleOfL(OrvFontFile *face);
    static int serifMeasure(const Umatrix &matrix);
    // Whole degrees; positive when the upper part leans right.
    static int getItalicAngle(OrvFontFile *face, ushort character);
    static int italicAngle(const Umatrix &matrix);
    static QSize sampleSentenceSize(OrvFontFile *face, int faceIndex);

    // The measure of 'L' when the face has no 'L': no serif.
    static constexpr int NoSerifMeasure = 0;
    static const char SampleSentence[];
};

} // namespace vez

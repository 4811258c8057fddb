#pragma once

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

class QDataStream;
class OrvFontFile;
typedef struct FT_FaceRec_ *FT_Face;
typedef struct FT_GlyphSlotRec_ *FT_GlyphSlot;
struct FT_Glyph_Metrics_;

// Measures an open font file at its current pixel size.
class OrvFontMetrics
{
public:
    // Normalises a font's sizes so that different fonts at one nominal pixel
    // size show the same ink height. x scales every pixel size asked of the
    // font file, y is the widest reference box and z the ascent's share, both
    // relative to the reference ink span.
    struct MetricsCorrection
    {
        double x = -1.0;
        double y = -1.0;
        double z = -1.0;

        MetricsCorrection() = default;
        MetricsCorrection(double x, double y, double z) : x(x), y(y), z(z) {}

        // A correction is only used when all three values are real numbers
        // and x can divide a size: a damaged stored value must never turn a
        // pixel size into a division by zero.
        bool isSet() const;

        QString toString() const;
        static MetricsCorrection fromString(const QString &text);

        bool operator==(const MetricsCorrection &other) const
        {
            return x == other.x && y == other.y && z == other.z;
        }
        bool operator!=(const MetricsCorrection &other) const { return !(*this == other); }
    };

    explicit OrvFontMetrics(OrvFontFile *fontFile);

    static void registerMetaTypes();

    // Whole pixels at the font file's current size; y grows downward from
    // the baseline. 0 or the null rectangle when the file is not open in
    // this thread or the glyph does not load.
    int ascent() const;
    int descent() const;
    int lineHeight() const;
    int advance(uint glyphIndex, uint nextGlyphIndex = 0) const;
    int leftBearing(uint glyphIndex) const;
    int characterLeftBearing(ushort character) const;
    int rightBearing(uint glyphIndex) const;
    int glyphWidth(uint glyphIndex) const;
    int glyphHeight(uint glyphIndex) const;
    int characterWidth(ushort character) const;
    int characterHeight(ushort character) const;
    QRect glyphRect(uint glyphIndex) const;
    QRect characterRect(ushort character) const;
    // The exact ink box of the rendered glyph.
    QRect boundingRect(uint glyphIndex) const;

    QRect textBoundingRect(const QString &text) const;
    QRect lineBoundingRect(const QString &text) const;
    QRect lineInkRect(const QString &text) const;
    int textWidth(const QString &text, int count = -1) const;

    // Whether a box drawn for that many characters is of a size a real font
    // gives. Larger boxes come only from broken or hostile fonts, and drawing
    // them would take gigabytes and minutes.
    bool isPlausibleBox(const QRect &box, int characterCount = 1) const;
    // The same for the box of a text, line by line: each line may be as
    // tall as a glyph box and as wide as its own characters allow.
    bool isPlausibleTextBox(const QRect &box, const QString &text) const;

    FT_GlyphSlot loadGlyph(uint glyphIndex, bool force) const;

    // The lines of a text: CR LF and lone CR count as LF; empty lines are kept.
    static QStringList splitLines(const QString &text);

    // The walk stops at the first character above highestCode; given
    // upToHighest, it goes on to the end instead, writes the correction up
    // to highestCode there and returns that of the whole walk.
    MetricsCorrection metricsCorrectionFromCharacters(int pixelSize, const QVector<ushort> &characters,
                                                      int highestCode, int countLimit,
                                                      MetricsCorrection *upToHighest = nullptr) const;
    MetricsCorrection computeMetricsCorrection(int highestCode, int pixelSize) const;
    // Both corrections at once, walking the glyphs a single time: the one of
    // all characters is returned, the one up to highestCode written out.
    MetricsCorrection computeMetricsCorrections(int highestCode, int pixelSize,
                                                MetricsCorrection *upToHighest) const;

private:
    FT_Face face() const;
    const FT_Glyph_Metrics_ *glyphMetrics(uint glyphIndex) const;
    uint glyphOf(ushort character) const;

    OrvFontFile *m_fontFile;
};

QDataStream &operator<<(QDataStream &stream, const OrvFontMetrics::MetricsCorrection &correction);
QDataStream &operator>>(QDataStream &stream, OrvFontMetrics::MetricsCorrection &correction);

Q_DECLARE_METATYPE(OrvFontMetrics::MetricsCorrection)

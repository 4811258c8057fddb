#pragma once

#include <QMetaType>
#include <QString>

class QDataStream;
class OrvFontFile;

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

private:
    OrvFontFile *m_fontFile;
};

QDataStream &operator<<(QDataStream &stream, const OrvFontMetrics::MetricsCorrection &correction);
QDataStream &operator>>(QDataStream &stream, OrvFontMetrics::MetricsCorrection &correction);

Q_DECLARE_METATYPE(OrvFontMetrics::MetricsCorrection)

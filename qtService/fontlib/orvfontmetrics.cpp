#include "orvfontmetrics.h"

#include <QDataStream>
#include <QStringList>

#include <cmath>

bool OrvFontMetrics::MetricsCorrection::isSet() const
{
    for (double v : {x, y, z}) {
        if (v == -1.0 || !std::isfinite(v))
            return false;
    }
    return x > 0.0;
}

QString OrvFontMetrics::MetricsCorrection::toString() const
{
    return QStringList{QString::number(x, 'E', 4), QString::number(y, 'E', 4),
                       QString::number(z, 'E', 4)}
        .join(QLatin1Char(';'));
}

OrvFontMetrics::MetricsCorrection OrvFontMetrics::MetricsCorrection::fromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    if (parts.size() != 3)
        return MetricsCorrection();
    double values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = parts.at(i).toDouble(&ok);
        // Text that is no number is a damaged value, not a zero.
        if (!ok)
            return MetricsCorrection();
    }
    return MetricsCorrection(values[0], values[1], values[2]);
}

OrvFontMetrics::OrvFontMetrics(OrvFontFile *fontFile)
    : m_fontFile(fontFile)
{
    registerMetaTypes();
}

void OrvFontMetrics::registerMetaTypes()
{
    // Registering twice is harmless, so racing first constructions need no lock.
    qRegisterMetaType<OrvFontMetrics::MetricsCorrection>("OrvFontMetrics::MetricsCorrection");
    qRegisterMetaTypeStreamOperators<OrvFontMetrics::MetricsCorrection>("OrvFontMetrics::MetricsCorrection");
}

QDataStream &operator<<(QDataStream &stream, const OrvFontMetrics::MetricsCorrection &correction)
{
    return stream << correction.x << correction.y << correction.z;
}

QDataStream &operator>>(QDataStream &stream, OrvFontMetrics::MetricsCorrection &correction)
{
    return stream >> correction.x >> correction.y >> correction.z;
}

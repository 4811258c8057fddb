#pragma once

#include "fontfeatures.h"

#include <QHash>
#include <QList>
#include <QtGlobal>

#include <cfloat>
#include <cmath>
#include <cstring>

// Feature vectors as the analysis program makes them, with the values that
// must travel bit for bit: no-glyph FLT_MAX, NaN with a payload, -0.0.
namespace featuretest {

inline int bitsOf(float value)
{
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

constexpr int nanWithPayload = 0x7fc00001;

inline QList<int> vector(int seed)
{
    QList<int> values;
    for (int i = 0; i < 61; ++i)
        values.append(bitsOf(float(seed) * 0.25f + float(i) / 7.0f));
    values[3] = nanWithPayload;
    values[4] = bitsOf(-0.0f);
    values[5] = bitsOf(std::nanf(""));
    return values;
}

// Features of one font for the single character 'a'.
inline FontFeaturesPtr oneCharacterFeatures(int fontId, int seed)
{
    FontFeaturesPtr features(new FontFeatures(fontId));
    features->setFeatures('a', vector(seed).toVector());
    return features;
}

inline QList<int> noGlyphVector()
{
    QList<int> values;
    for (int i = 0; i < 61; ++i)
        values.append(bitsOf(FLT_MAX));
    return values;
}

// Eleven characters, one of them without a glyph.
inline QHash<int, QList<int>> elevenCharacters()
{
    QHash<int, QList<int>> features;
    const QString characters = QStringLiteral("aeHnoprstx");
    for (int i = 0; i < characters.size(); ++i)
        features.insert(characters.at(i).unicode(), vector(i));
    features.insert('Q', noGlyphVector());
    return features;
}

inline void compare(const FontFeatures &features, const QHash<int, QList<int>> &expected, bool *ok)
{
    *ok = features.characters().size() == expected.size();
    for (auto it = expected.cbegin(); *ok && it != expected.cend(); ++it)
        *ok = features.features(ushort(it.key())) == it.value().toVector();
}

} // namespace featuretest

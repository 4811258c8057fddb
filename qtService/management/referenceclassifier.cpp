/*
 * Gives a font a class number by way of the reference font closest to it. A set is loaded with the
 * tables of the reduced characters, its fonts are ranked by summed distance, and the info line of
 * the best row supplies a PostScript name and a class word. These two and the distance then decide
 * the class.
 */
#include "referenceclassifier.h"

#include "glyphfeatures.h"
#include "referenceset.h"
#include "staticfont.h"

#include <QDebug>

namespace sim {

namespace {

// Three times the number of compared characters.
constexpr double NearDistance = 3.0 * 11;
// Handwriting and blackletter vary more between fonts.
constexpr float LooseNearDistance = 50.0f;

} // namespace

// The first matching test wins, so a name containing "Script" gives Handwriting even when the word
// is "classic" and the distance small. Limits are exclusive: at 33.0 "classic" gives no class,
// while "handwriting" still counts at 40.
int classForNearestReference(const QString &postScriptName, const QString &classWord, float distance)
{
    using vez::StaticFont;
    const bool near = distance < NearDistance;
    const bool looselyNear = distance < LooseNearDistance;
    if ((classWord == QLatin1String("handwriting") && looselyNear)
        || postScriptName.contains(QLatin1String("Handwriting")) || postScriptName.contains(QLatin1String("Script")))
        return StaticFont::Handwriting;
    if (classWord == QLatin1String("classic") && near)
        return StaticFont::Classic;
    if (classWord == QLatin1String("modern") && near)
        return StaticFont::Modern;
    if (classWord == QLatin1String("headline") && near)
        return StaticFont::Headline;
    if ((classWord == QLatin1String("comic") && near) || postScriptName.contains(QLatin1String("Comic")))
        return StaticFont::Comic;
    if (classWord == QLatin1String("typewriter") && near)
        return StaticFont::Typewriter;
    if ((classWord == QLatin1String("blackletter") && looselyNear)
        || postScriptName.contains(QLatin1String("Blackletter")))
        return StaticFont::Blackletter;
    return StaticFont::NoClassification;
}

int classifyAgainstSet(const ReferenceSet &set, const FeatureMap &featureMap, const QList<int> &keep, int *row,
                       double *distance)
{
    // Set before the early return, so a caller gets -1 and 0 when nothing matches.
    if (row)
        *row = -1;
    if (distance)
        *distance = 0.0;

    const QList<IndexDistance> records = set.distances(featureMap, QByteArray(vez::ReducedCharacterSet));

    const QList<int> best = getBestMatches(records, 5, keep);
    if (best.isEmpty())
        return vez::StaticFont::NoClassification;

    const int nearest = best.first();
    double nearestDistance = 0.0;
    // The matches are bare indexes, so the distance is looked up again in the records.
    for (const IndexDistance &record : qAsConst(records)) {
        if (record.index == nearest)
            nearestDistance = record.distance;
    }
    if (row)
        *row = nearest;
    if (distance)
        *distance = nearestDistance;

    // A row without a line yields two empty strings, which pass none of the tests and end as
    // NoClassification.
    const QPair<QString, QString> line = ReferenceSet::infoLine(set.info(), nearest);
    return classForNearestReference(line.first, line.second, float(nearestDistance));
}

bool classifyByReferenceFonts(const FeatureMap &featureMap, int *classNumber, const QString &folder)
{
    *classNumber = vez::StaticFont::NoClassification;
    ReferenceSet set;
    if (!set.read(folder.isEmpty() ? QString::fromLatin1(ReferenceSet::ClassFolder) : folder,
                  QByteArray(vez::ReducedCharacterSet), true))
        return false;
    *classNumber = classifyAgainstSet(set, featureMap);
    // Also true for a set read only in part; the class then rests on the tables that were loaded.
    return true;
}

} // namespace sim

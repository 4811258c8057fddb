#pragma once

#include "similaritykernel.h"

#include <QList>
#include <QString>

namespace sim {

class ReferenceSet;

// The class of a font from the reference font nearest to it: its class word
// when near enough, or its PostScript name at any distance.
int classForNearestReference(const QString &postScriptName, const QString &classWord, float distance);

// Ranks the set's fonts (those in keep, all when empty) by distance to the
// font and returns the class the nearest one gives; 0 for none. distance
// receives the nearest font's distance, row its index (-1 for none).
int classifyAgainstSet(const ReferenceSet &set, const FeatureMap &featureMap, const QList<int> &keep = {},
                       int *row = nullptr, double *distance = nullptr);

// Compares a font with the class set of the folder (the embedded one by
// default). False when not even the first table could be read.
bool classifyByReferenceFonts(const FeatureMap &featureMap, int *classNumber, const QString &folder = QString());

} // namespace sim

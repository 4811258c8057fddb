#pragma once

#include "similaritykernel.h"

#include <QString>

namespace sim {

// The characters the smart-choice scores compare.
extern const char SmartChoiceCharacters[];

// How close a font is, on average, to the fonts of one smart set: the mean
// of 1 / distance over the set's fonts, a font at distance 0 adding nothing
// but counting. False when not even the first table of the set was read.
bool getMultiDistance(const FeatureMap &featureMap, const QString &folder, double *score);

// The stored form of a score: the integer part of score x 1000.
int smartChoiceValue(double score);

} // namespace sim

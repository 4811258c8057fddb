#pragma once

#include "similaritykernel.h"

#include <QVector>

namespace managementtest {

// One character's features, every value the same.
inline QVector<float> filled(float value)
{
    return QVector<float>(sim::FeatureValueCount, value);
}

} // namespace managementtest

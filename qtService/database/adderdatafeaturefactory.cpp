/*
 * Builds a font's feature object, storing each list as a vector under its key cut to 16 bits.
 */
#include "adderdatafeaturefactory.h"

#include <QVector>

FontFeaturesPtr AdderDataFeatureFactory::createFeatures(const QHash<int, QList<int>> &features) const
{
    FontFeaturesPtr result(new FontFeatures(0));
    for (auto it = features.cbegin(); it != features.cend(); ++it)
        result->setFeatures(static_cast<ushort>(it.key()), it.value().toVector());
    return result;
}

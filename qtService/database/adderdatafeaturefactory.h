#pragma once

#include "fontfeatures.h"
#include "orvsingletonobject.h"

#include <QHash>
#include <QList>
#include <QObject>

// Makes the feature vectors of a freshly analysed font from the FEATURES part
// of its analysis record: character code to the 61 words of its vector.
class AdderDataFeatureFactory : public QObject, public OrvSingletonObject<AdderDataFeatureFactory>
{
    Q_OBJECT

public:
    // The result has font id 0 until the font is stored.
    FontFeaturesPtr createFeatures(const QHash<int, QList<int>> &features) const;

private:
    friend class OrvSingletonObject<AdderDataFeatureFactory>;
    AdderDataFeatureFactory() = default;
};

#pragma once

#include "fontfeatures.h"

#include <QList>

// Where the feature vectors of the library's fonts are kept, one entry per font.
class FeatureRepositoryStrategy
{
public:
    virtual ~FeatureRepositoryStrategy() = default;

    // Null when the font has no stored vectors.
    virtual FontFeaturesPtr features(int fontId) = 0;
    virtual QList<FontFeaturesPtr> allFeatures() = 0;
    virtual bool addFeatures(QList<FontFeaturesPtr> features) = 0;
    virtual bool addFeature(FontFeaturesPtr features) = 0;
    virtual bool updateFeatures(QList<FontFeaturesPtr> features) = 0;
    virtual bool updateFeature(FontFeaturesPtr features) = 0;
    virtual bool removeFeatures(QList<FontFeaturesPtr> features) = 0;
    virtual bool removeFeature(FontFeaturesPtr features) = 0;
    virtual int featureCount() = 0;
    virtual bool contains(int fontId) = 0;
    virtual bool clear() = 0;
};

using FeatureRepositoryStrategyPtr = QSharedPointer<FeatureRepositoryStrategy>;

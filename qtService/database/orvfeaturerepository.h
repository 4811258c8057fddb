#pragma once

#include "featurerepositorystrategy.h"

#include <QObject>

// The service's handle on the stored feature vectors.
class OrvFeatureRepository : public QObject
{
    Q_OBJECT

public:
    explicit OrvFeatureRepository(FeatureRepositoryStrategyPtr strategy, QObject *parent = nullptr);
    ~OrvFeatureRepository() override;

    bool addFeatures(QList<FontFeaturesPtr> features);
    // Whether the font has stored vectors.
    bool contains(int fontId);
    bool clear();

private:
    const FeatureRepositoryStrategyPtr m_strategy;
};

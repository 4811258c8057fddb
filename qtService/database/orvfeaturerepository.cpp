/*
 * Passes each call straight to the strategy given at construction and returns its answer
 * unchanged; the strategy must not be null, as it is used unchecked.
 */
#include "orvfeaturerepository.h"

OrvFeatureRepository::OrvFeatureRepository(FeatureRepositoryStrategyPtr strategy, QObject *parent)
    : QObject(parent)
    , m_strategy(std::move(strategy))
{
}

OrvFeatureRepository::~OrvFeatureRepository() = default;

bool OrvFeatureRepository::addFeatures(QList<FontFeaturesPtr> features)
{
    return m_strategy->addFeatures(features);
}

bool OrvFeatureRepository::contains(int fontId)
{
    return m_strategy->contains(fontId);
}

bool OrvFeatureRepository::clear()
{
    return m_strategy->clear();
}

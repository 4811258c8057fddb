#pragma once

#include "featurerepositorystrategy.h"
#include "fontdatabase.h"

#include <QHash>

// The feature vectors in table "feature" of the font database: one row per
// font, its vectors packed into one blob. No lock: each thread works on its
// own connection.
class RelationalFeatureRepositoryStrategy : public FeatureRepositoryStrategy
{
public:
    explicit RelationalFeatureRepositoryStrategy(QSharedPointer<FontDatabase> database);
    ~RelationalFeatureRepositoryStrategy() override;

    FontFeaturesPtr features(int fontId) override;
    QList<FontFeaturesPtr> allFeatures() override;
    // Replaces whatever rows the fonts had; true only when every entry was stored.
    bool addFeatures(QList<FontFeaturesPtr> features) override;
    bool addFeature(FontFeaturesPtr features) override;
    // Writes the new vectors of fonts that have a row; false, and nothing
    // written, when an entry is null or its font has no row.
    bool updateFeatures(QList<FontFeaturesPtr> features) override;
    bool updateFeature(FontFeaturesPtr features) override;
    bool removeFeatures(QList<FontFeaturesPtr> features) override;
    bool removeFeature(FontFeaturesPtr features) override;
    int featureCount() override;
    bool contains(int fontId) override;
    bool clear() override;

private:
    const QSharedPointer<FontDatabase> m_database;
    const QHash<FontDatabase::FeatureTableColumn, QString> m_propertyMap;
};

#include "relationalfeaturerepositorystrategy.h"

#include "databasetablegateway.h"
#include "databasetransaction.h"
#include "fontfeaturerecordreadstrategy.h"
#include "objectpropertyrecordreadstrategy.h"
#include "recordlistfeaturefactory.h"

namespace {

using Column = FontDatabase::FeatureTableColumn;

// Of these only "fontId" is a property of FontFeatures, so a property-based
// record source sees the font id column alone: what deleting by id needs.
const QHash<Column, QString> &featurePropertyMap()
{
    static const QHash<Column, QString> map = {{FontDatabase::font_id, QStringLiteral("fontId")},
                                               {FontDatabase::character, QStringLiteral("character")},
                                               {FontDatabase::featuredata, QStringLiteral("featureData")}};
    return map;
}

RecordList<Column> byIdRecords(const QList<FontFeaturesPtr> &features)
{
    return RecordList<Column>(QSharedPointer<ObjectPropertyRecordReadStrategy<Column, FontFeatures>>::create(
        features, featurePropertyMap()));
}

RecordList<Column> blobRecords(const QList<FontFeaturesPtr> &features)
{
    return RecordList<Column>(QSharedPointer<FontFeatureRecordReadStrategy>::create(features));
}

} // namespace

RelationalFeatureRepositoryStrategy::RelationalFeatureRepositoryStrategy(QSharedPointer<FontDatabase> database)
    : m_database(std::move(database))
    , m_propertyMap(featurePropertyMap())
{
}

RelationalFeatureRepositoryStrategy::~RelationalFeatureRepositoryStrategy() = default;

FontFeaturesPtr RelationalFeatureRepositoryStrategy::features(int fontId)
{
    const RecordList<Column> rows = m_database->featureTableGateway()->selectWhereEquals(fontId);
    if (rows.rowCount() < 1)
        return FontFeaturesPtr();
    rows.cursor->row = 0;
    return RecordListFeatureFactory::instance()->createFeatures(*rows.cursor);
}

QList<FontFeaturesPtr> RelationalFeatureRepositoryStrategy::allFeatures()
{
    const RecordList<Column> rows = m_database->featureTableGateway()->select();
    QList<FontFeaturesPtr> result;
    const int count = rows.rowCount();
    result.reserve(count);
    for (int row = 0; row < count; ++row) {
        rows.cursor->row = row;
        result.append(RecordListFeatureFactory::instance()->createFeatures(*rows.cursor));
    }
    return result;
}

bool RelationalFeatureRepositoryStrategy::addFeatures(QList<FontFeaturesPtr> features)
{
    if (features.isEmpty())
        return false;
    // One row per font: rows a font already has (or that a removed font with
    // the same id left behind) go first, in the same transaction as the new
    // ones, so that a failed insert keeps the old vectors.
    DatabaseTransaction transaction(m_database->database());
    if (!transaction.isActive() || !m_database->featureTableGateway()->removeIn(byIdRecords(features)))
        return false;
    const QList<QVariant> ids = m_database->featureTableGateway()->insert(blobRecords(features));
    if (ids.size() != features.size())
        return false;
    for (const QVariant &id : ids) {
        if (!id.isValid())
            return false;
    }
    return transaction.commit();
}

bool RelationalFeatureRepositoryStrategy::addFeature(FontFeaturesPtr features)
{
    return addFeatures({features});
}

bool RelationalFeatureRepositoryStrategy::updateFeatures(QList<FontFeaturesPtr> features)
{
    // The check and the write in one transaction: a row removed in between
    // would make the update a silent no-op.
    DatabaseTransaction transaction(m_database->database());
    if (!transaction.isActive())
        return false;
    for (const FontFeaturesPtr &entry : qAsConst(features)) {
        if (!entry || !contains(entry->fontId())) {
            qDebug().noquote() << "E_1_No stored features to update for font"
                               << (entry ? entry->fontId() : 0);
            return false;
        }
    }
    // Rewrites character and blob of each font's row, all or nothing.
    return m_database->featureTableGateway()->update(blobRecords(features)) && transaction.commit();
}

bool RelationalFeatureRepositoryStrategy::updateFeature(FontFeaturesPtr features)
{
    return updateFeatures({features});
}

bool RelationalFeatureRepositoryStrategy::removeFeatures(QList<FontFeaturesPtr> features)
{
    return m_database->featureTableGateway()->removeIn(byIdRecords(features));
}

bool RelationalFeatureRepositoryStrategy::removeFeature(FontFeaturesPtr features)
{
    return removeFeatures({features});
}

int RelationalFeatureRepositoryStrategy::featureCount()
{
    return m_database->featureTableGateway()->count();
}

bool RelationalFeatureRepositoryStrategy::contains(int fontId)
{
    return !features(fontId).isNull();
}

bool RelationalFeatureRepositoryStrategy::clear()
{
    return m_database->featureTableGateway()->removeAll();
}

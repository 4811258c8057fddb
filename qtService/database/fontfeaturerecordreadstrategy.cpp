/*
 * Serves feature vectors cell by cell, computing each value from the held shared objects when it
 * is asked for. One fixed column list gives indexes their meaning: valueAt turns an index into a
 * column and leaves the rest to value, which answers an invalid QVariant for a row it cannot
 * serve.
 */
#include "fontfeaturerecordreadstrategy.h"

#include "featuredatablob.h"

namespace {

const QList<FontDatabase::FeatureTableColumn> &featureColumns()
{
    // The order is what an index means: index 2 is the featuredata blob.
    static const QList<FontDatabase::FeatureTableColumn> columns = {
        FontDatabase::font_id, FontDatabase::character, FontDatabase::featuredata};
    return columns;
}

} // namespace

FontFeatureRecordReadStrategy::FontFeatureRecordReadStrategy(QList<FontFeaturesPtr> features)
    : m_features(std::move(features))
{
}

QVariant FontFeatureRecordReadStrategy::value(int row, FontDatabase::FeatureTableColumn column) const
{
    // A null entry still counts in rowCount; its cells are invalid.
    if (row < 0 || row >= m_features.size() || !m_features.at(row))
        return QVariant();
    const FontFeatures &features = *m_features.at(row);
    switch (column) {
    case FontDatabase::font_id:
        return features.fontId();
    case FontDatabase::character:
        return 0;
    // The blob is built anew on every call.
    case FontDatabase::featuredata:
        return FeatureDataBlob::fromFeatures(features);
    }
    return QVariant();
}

QVariant FontFeatureRecordReadStrategy::valueAt(int row, int index) const
{
    if (index < 0 || index >= featureColumns().size())
        return QVariant();
    return value(row, featureColumns().at(index));
}

int FontFeatureRecordReadStrategy::rowCount() const
{
    return m_features.size();
}

int FontFeatureRecordReadStrategy::columnCount() const
{
    return featureColumns().size();
}

QList<FontDatabase::FeatureTableColumn> FontFeatureRecordReadStrategy::columns() const
{
    return featureColumns();
}

#pragma once

#include "fontdatabase.h"
#include "fontfeatures.h"
#include "recordreadstrategyinterface.h"

// Feature vectors as rows of table "feature": one row per font, holding the
// font id, character 0 and the blob of all its vectors.
class FontFeatureRecordReadStrategy : public RecordReadStrategyInterface<FontDatabase::FeatureTableColumn>
{
public:
    explicit FontFeatureRecordReadStrategy(QList<FontFeaturesPtr> features);

    QVariant value(int row, FontDatabase::FeatureTableColumn column) const override;
    QVariant valueAt(int row, int index) const override;
    int rowCount() const override;
    int columnCount() const override;
    QList<FontDatabase::FeatureTableColumn> columns() const override;

private:
    QList<FontFeaturesPtr> m_features;
};

#pragma once

#include "fontdatabase.h"
#include "serializedtransformationstrategy.h"

// The feature table's values (integers and the vector blob) are bound as
// they are.
class FeatureSerializedTransformationStrategy
    : public SerializedTransformationStrategy<FontDatabase::FeatureTableColumn>
{
public:
    QVariant toDatabase(FontDatabase::FeatureTableColumn, const QVariant &value) const override
    {
        return value;
    }
    QVariant fromDatabase(FontDatabase::FeatureTableColumn, const QVariant &value) const override
    {
        return value;
    }
};

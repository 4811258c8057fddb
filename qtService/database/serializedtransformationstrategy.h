#pragma once

#include "columndatatransformationstrategy.h"

// Base of the strategies that only convert value types; texts and names
// pass unchanged.
template<typename Column>
class SerializedTransformationStrategy : public ColumnDataTransformationStrategy<Column>
{
public:
    QString transformQuery(const QString &query) const override { return query; }
    QString transformName(const QString &name) const override { return name; }
};

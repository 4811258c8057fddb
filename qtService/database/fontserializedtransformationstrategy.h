#pragma once

#include "fontdatabase.h"
#include "serializedtransformationstrategy.h"

// Converts the font record's values into the stored forms of the font table
// and back: flags as 0/1, dates as decimal seconds since 1970 (empty for
// time 0), the style bytes as decimal text, the subset set as "3,5".
class FontSerializedTransformationStrategy
    : public SerializedTransformationStrategy<FontDatabase::FontTableColumn>
{
public:
    FontSerializedTransformationStrategy();

    QVariant toDatabase(FontDatabase::FontTableColumn column, const QVariant &value) const override;
    QVariant fromDatabase(FontDatabase::FontTableColumn column, const QVariant &value) const override;
};

/*
 * Reads values of the current row through a shared source; without a source, reads give an invalid
 * QVariant.
 */
#pragma once

#include "recordreadstrategyinterface.h"

#include <QSharedPointer>

// One row of a record source; the callers move `row` themselves.
template<typename Column>
class RecordCursor
{
public:
    using SourcePtr = QSharedPointer<RecordReadStrategyInterface<Column>>;

    explicit RecordCursor(SourcePtr source = SourcePtr())
        : source(std::move(source))
    {
    }

    QVariant value(Column column) const
    {
        return source ? source->value(row, column) : QVariant();
    }

    QVariant valueAt(int index) const
    {
        return source ? source->valueAt(row, index) : QVariant();
    }

    SourcePtr source;
    // Handed to the source unchecked, so whoever moves it must keep it in range.
    int row = 0;
};

#pragma once

#include <QList>
#include <QVariant>

// A sequence of rows with typed column values: the result of a query, or
// objects whose properties are to be written.
template<typename Column>
class RecordReadStrategyInterface
{
public:
    virtual ~RecordReadStrategyInterface() = default;

    virtual QVariant value(int row, Column column) const = 0;
    virtual QVariant valueAt(int row, int index) const = 0;
    virtual int rowCount() const = 0;
    virtual int columnCount() const = 0;
    virtual QList<Column> columns() const = 0;
};

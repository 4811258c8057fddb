#pragma once

#include "recordcursor.h"

// The rows that travel between the stores and the table gateways. Without a
// source (a failed read) it has no rows and is not ok.
template<typename Column>
class RecordList
{
public:
    using SourcePtr = QSharedPointer<RecordReadStrategyInterface<Column>>;

    explicit RecordList(SourcePtr source = SourcePtr())
        : source(source)
        , cursor(QSharedPointer<RecordCursor<Column>>::create(source))
    {
    }

    QList<Column> columns() const { return source ? source->columns() : QList<Column>(); }
    int rowCount() const { return source ? source->rowCount() : 0; }
    bool ok() const { return !source.isNull(); }

    SourcePtr source;
    QSharedPointer<RecordCursor<Column>> cursor;
};

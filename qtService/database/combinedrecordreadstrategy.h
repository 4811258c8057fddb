#pragma once

#include "recordreadstrategyinterface.h"

#include <QSharedPointer>

// The rows of several reads with the same columns, one after the other: a
// statement that was run in pieces.
template<typename Column>
class CombinedRecordReadStrategy : public RecordReadStrategyInterface<Column>
{
public:
    using SourcePtr = QSharedPointer<RecordReadStrategyInterface<Column>>;

    explicit CombinedRecordReadStrategy(QList<SourcePtr> parts)
        : m_parts(std::move(parts))
    {
    }

    QVariant value(int row, Column column) const override
    {
        const SourcePtr part = locate(&row);
        return part ? part->value(row, column) : QVariant();
    }

    QVariant valueAt(int row, int index) const override
    {
        const SourcePtr part = locate(&row);
        return part ? part->valueAt(row, index) : QVariant();
    }

    int rowCount() const override
    {
        int rows = 0;
        for (const SourcePtr &part : m_parts)
            rows += part->rowCount();
        return rows;
    }

    int columnCount() const override { return m_parts.isEmpty() ? 0 : m_parts.first()->columnCount(); }
    QList<Column> columns() const override { return m_parts.isEmpty() ? QList<Column>() : m_parts.first()->columns(); }

private:
    // The part holding the row, with the row made relative to it.
    SourcePtr locate(int *row) const
    {
        if (*row < 0)
            return SourcePtr();
        for (const SourcePtr &part : m_parts) {
            if (*row < part->rowCount())
                return part;
            *row -= part->rowCount();
        }
        return SourcePtr();
    }

    QList<SourcePtr> m_parts;
};

#pragma once

#include "columndatatransformationstrategy.h"
#include "orvpaths.h"
#include "scramblers.h"

#include <QSet>
#include <QSharedPointer>

// Adds the database scramble on top of another strategy: identifiers in
// statements and result names, and the values of every column that is not
// exempt (those reach the database as scrambled text).
template<typename Column>
class EncryptedTransformationStrategy : public ColumnDataTransformationStrategy<Column>
{
public:
    using StrategyPtr = QSharedPointer<ColumnDataTransformationStrategy<Column>>;

    EncryptedTransformationStrategy(StrategyPtr inner, QSet<Column> exemptColumns)
        : m_exemptColumns(std::move(exemptColumns))
        , m_inner(std::move(inner))
    {
    }

    QString transformQuery(const QString &query) const override
    {
        return scrambleSqlString(m_inner->transformQuery(query));
    }

    QString transformName(const QString &name) const override
    {
        return unscrambleSqlString(m_inner->transformName(name));
    }

    QVariant toDatabase(Column column, const QVariant &value) const override
    {
        const QVariant converted = m_inner->toDatabase(column, value);
        if (m_exemptColumns.contains(column))
            return converted;
        return orv::storableText(scrambleValueString(converted.toString()));
    }

    QVariant fromDatabase(Column column, const QVariant &value) const override
    {
        if (m_exemptColumns.contains(column))
            return m_inner->fromDatabase(column, value);
        const QString text = orv::storedText(value);
        return m_inner->fromDatabase(column, QVariant(text.isEmpty() ? text : unscrambleValueString(text)));
    }

private:
    const QSet<Column> m_exemptColumns;
    const StrategyPtr m_inner;
};

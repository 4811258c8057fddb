#pragma once

#include <QString>
#include <QVariant>

// Converts what passes between a table of the font database and the objects
// of the program: statement texts, result column names and column values.
template<typename Column>
class ColumnDataTransformationStrategy
{
public:
    virtual ~ColumnDataTransformationStrategy() = default;

    virtual QString transformQuery(const QString &query) const = 0;
    virtual QString transformName(const QString &name) const = 0;
    virtual QVariant toDatabase(Column column, const QVariant &value) const = 0;
    virtual QVariant fromDatabase(Column column, const QVariant &value) const = 0;
};

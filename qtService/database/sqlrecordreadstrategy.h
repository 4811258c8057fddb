#pragma once

#include "columndatatransformationstrategy.h"
#include "recordreadstrategyinterface.h"

#include <QHash>
#include <QSharedPointer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>

// The rows of an executed query. They are read out at once and the query is
// finished, so a list kept for a while holds no read transaction open on
// its connection (that would make the thread's next write fail on a stale
// snapshot). Values reach the strategy as text, blobs as bytes. A column the
// query did not fetch reads as an invalid value.
template<typename Column>
class SqlRecordReadStrategy : public RecordReadStrategyInterface<Column>
{
public:
    using TransformationPtr = QSharedPointer<ColumnDataTransformationStrategy<Column>>;

    SqlRecordReadStrategy(QSqlQuery query, const QHash<QString, Column> &nameToColumn,
                          TransformationPtr transformation)
        : m_transformation(std::move(transformation))
    {
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i) {
            const QString name = m_transformation->transformName(record.fieldName(i));
            const auto known = nameToColumn.constFind(name);
            const Column column = known != nameToColumn.cend() ? known.value() : Column(0);
            m_resultColumns.append(column);
            if (known != nameToColumn.cend() && !m_columnToIndex.contains(column))
                m_columnToIndex.insert(column, i);
        }
        while (query.next()) {
            QVector<QVariant> row(record.count());
            for (int i = 0; i < record.count(); ++i)
                row[i] = query.value(i);
            m_rows.append(row);
        }
        // next() answers false both at the end and on an error on the way.
        if (query.lastError().type() != QSqlError::NoError) {
            m_complete = false;
            m_errorText = query.lastError().text();
        }
        query.finish();
    }

    // False when the rows ended because the read failed, not because there
    // were no more.
    bool isComplete() const { return m_complete; }
    QString errorText() const { return m_errorText; }

    QVariant value(int row, Column column) const override
    {
        return valueAt(row, m_columnToIndex.value(column, -1));
    }

    QVariant valueAt(int row, int index) const override
    {
        if (row < 0 || row >= m_rows.size() || index < 0 || index >= m_resultColumns.size())
            return QVariant();
        const QVariant raw = m_rows.at(row).at(index);
        const QVariant text = raw.userType() == QMetaType::QByteArray ? raw : QVariant(raw.toString());
        return m_transformation->fromDatabase(m_resultColumns.at(index), text);
    }

    int rowCount() const override { return m_rows.size(); }
    int columnCount() const override { return m_resultColumns.size(); }
    QList<Column> columns() const override { return m_resultColumns; }

private:
    TransformationPtr m_transformation;
    QHash<Column, int> m_columnToIndex;
    QList<Column> m_resultColumns;
    QVector<QVector<QVariant>> m_rows;
    bool m_complete = true;
    QString m_errorText;
};

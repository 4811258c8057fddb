/*
 * Reads objects as table rows, looking each cell up by property name at the moment it is asked
 * for. The constructor settles the column order once from T's meta-object; valueAt maps an index
 * through that order and hands over to value. The objects are shared, not copied, so a later
 * change to one shows in the next read.
 */
#pragma once

#include "recordreadstrategyinterface.h"

#include <QHash>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSharedPointer>

// Objects as rows: a column's value is the object's Qt property mapped to
// it. The columns follow T's own property declaration order, which fixes
// the column order of the statements built from these rows.
template<typename Column, typename T>
class ObjectPropertyRecordReadStrategy : public RecordReadStrategyInterface<Column>
{
public:
    ObjectPropertyRecordReadStrategy(const QList<QSharedPointer<T>> &objects,
                                     const QHash<Column, QString> &properties)
        : m_objects(objects)
        , m_properties(properties)
    {
        const QMetaObject &meta = T::staticMetaObject;
        // Starting at propertyOffset leaves out inherited properties, so a column mapped to one is
        // missing from columns(), though value still finds it by name.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QString name = QString::fromLatin1(meta.property(i).name());
            // The hash is keyed by column, so a name is found by walking it; if two columns share
            // a name, hash order decides which one is listed.
            for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
                if (it.value() == name) {
                    m_resultColumns.append(it.key());
                    break;
                }
            }
        }
    }

    QVariant value(int row, Column column) const override
    {
        const QString name = m_properties.value(column);
        // The name is empty for a column without a mapping.
        if (row < 0 || row >= m_objects.size() || !m_objects.at(row) || name.isEmpty())
            return QVariant();
        return m_objects.at(row)->property(name.toUtf8().constData());
    }

    QVariant valueAt(int row, int index) const override
    {
        if (index < 0 || index >= m_resultColumns.size())
            return QVariant();
        return value(row, m_resultColumns.at(index));
    }

    int rowCount() const override { return m_objects.size(); }
    int columnCount() const override { return m_resultColumns.size(); }
    QList<Column> columns() const override { return m_resultColumns; }

private:
    QList<QSharedPointer<T>> m_objects;
    QHash<Column, QString> m_properties;
    QList<Column> m_resultColumns;
};

#pragma once

#include "fontdatabase.h"
#include "searchcriteria.h"

#include <QHash>

// A criteria node together with the store's map from font column to record
// property, so that the gateway can find each comparison's column.
class PropertyMappedCriteria
{
public:
    using PropertyMap = QHash<FontDatabase::FontTableColumn, QString>;

    PropertyMappedCriteria(SearchCriteriaPtr criteria, PropertyMap properties);

    PropertyMappedCriteria child(int index) const;
    QVariant value() const;

    SearchCriteriaPtr criteria;
    PropertyMap properties;
};

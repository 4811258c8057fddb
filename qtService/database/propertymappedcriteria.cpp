/*
 * Pairs a criteria node with a column map and hands that map on unchanged at each step down the
 * tree.
 */
#include "propertymappedcriteria.h"

PropertyMappedCriteria::PropertyMappedCriteria(SearchCriteriaPtr criteria, PropertyMap properties)
    : criteria(std::move(criteria))
    , properties(std::move(properties))
{
}

PropertyMappedCriteria PropertyMappedCriteria::child(int index) const
{
    // QHash is implicitly shared, so this copies no entries.
    return PropertyMappedCriteria(criteria->child(index), properties);
}

QVariant PropertyMappedCriteria::value() const
{
    return criteria->value();
}

/*
 * Selects the fonts whose activityType equals 0, through an AND criterion handed to the base
 * group.
 */
#include "inactivefontsgroup.h"

#include "searchcriteria.h"

InactiveFontsGroup::InactiveFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("Inactive Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createEqual(QStringLiteral("activityType"), QVariant(0)));
    setCriteria(root);
}

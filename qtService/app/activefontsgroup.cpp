/*
 * Narrows the source collection to fonts whose activityType is not 0, the sole condition under an
 * AND root.
 */
#include "activefontsgroup.h"

#include "searchcriteria.h"

ActiveFontsGroup::ActiveFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("Active Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createNotEqual(QStringLiteral("activityType"), QVariant(0)));
    setCriteria(root);
}

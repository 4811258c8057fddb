/*
 * Narrows the source collection to fonts whose isHidden equals false, the sole condition under an
 * AND root.
 */
#include "allfontsgroup.h"

#include "searchcriteria.h"

AllFontsGroup::AllFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("All Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createEqual(QStringLiteral("isHidden"), QVariant(false)));
    setCriteria(root);
}

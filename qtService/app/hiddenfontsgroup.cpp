/*
 * Selects the fonts whose isHidden value is true, through an AND criterion handed to the base
 * group.
 */
#include "hiddenfontsgroup.h"

#include "searchcriteria.h"

HiddenFontsGroup::HiddenFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("Hidden Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createEqual(QStringLiteral("isHidden"), QVariant(true)));
    setCriteria(root);
}

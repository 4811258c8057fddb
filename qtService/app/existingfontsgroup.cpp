/*
 * A group with one condition under an And root: fileExists must equal true for a font to be in.
 */
#include "existingfontsgroup.h"

#include "searchcriteria.h"

ExistingFontsGroup::ExistingFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("Existing Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createEqual(QStringLiteral("fileExists"), QVariant(true)));
    setCriteria(root);
}

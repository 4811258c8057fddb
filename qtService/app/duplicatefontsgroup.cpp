/*
 * A group with one condition: duplicateCount above 0, so a count of 1 is in and 0 is out.
 */
#include "duplicatefontsgroup.h"

#include "searchcriteria.h"

DuplicateFontsGroup::DuplicateFontsGroup(FontCollectionInterfacePtr source)
    : FontGroup(std::move(source), QStringLiteral("Duplicated Fonts"))
{
    const SearchCriteriaPtr root = SearchCriteria::createAnd();
    root->addChild(SearchCriteria::createGreater(QStringLiteral("duplicateCount"), QVariant(0)));
    setCriteria(root);
}

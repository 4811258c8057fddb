/*
 * Chooses the activation date as the sort key and fills the group without signals.
 */
#include "recentlyactivatedfontsgroup.h"

RecentlyActivatedFontsGroup::RecentlyActivatedFontsGroup(FontCollectionInterfacePtr source, int limit)
    : RecentActivityFontsGroup(std::move(source), QStringLiteral("Recently Activated"), limit, "dateActivated")
{
    refresh({});
}

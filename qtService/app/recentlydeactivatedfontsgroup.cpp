/*
 * Chooses the deactivation date as the sort key and fills the group without signals.
 */
#include "recentlydeactivatedfontsgroup.h"

RecentlyDeactivatedFontsGroup::RecentlyDeactivatedFontsGroup(FontCollectionInterfacePtr source, int limit)
    : RecentActivityFontsGroup(std::move(source), QStringLiteral("Recently Deactivated"), limit, "dateDeactivated")
{
    refresh({});
}

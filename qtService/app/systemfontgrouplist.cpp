/*
 * Builds the built-in groups as a shallow tree and registers each under its fixed id. One group
 * wraps the existing fonts and is itself the source of seven more, while the hidden group is fed
 * from the existing fonts directly.
 */
#include "systemfontgrouplist.h"

#include "activefontsgroup.h"
#include "allfontsgroup.h"
#include "duplicatefontsgroup.h"
#include "hiddenfontsgroup.h"
#include "inactivefontsgroup.h"
#include "recentlyactivatedfontsgroup.h"
#include "recentlyaddedfontsgroup.h"
#include "recentlydeactivatedfontsgroup.h"
#include "systemfontsgroup.h"

void SystemFontGroupList::addBuiltInGroups(const FontGroupPtr &existingFontsGroup)
{
    const FontGroupPtr all(new AllFontsGroup(existingFontsGroup));
    addGroup(AllFontsGroupId, all);
    addGroup(ActiveFontsGroupId, FontGroupPtr(new ActiveFontsGroup(all)));
    addGroup(InactiveFontsGroupId, FontGroupPtr(new InactiveFontsGroup(all)));
    addGroup(SystemFontsGroupId, FontGroupPtr(new SystemFontsGroup(all)));
    addGroup(DuplicateFontsGroupId, FontGroupPtr(new DuplicateFontsGroup(all)));
    addGroup(RecentlyAddedFontsGroupId, FontGroupPtr(new RecentlyAddedFontsGroup(all, RecentGroupLimit)));
    addGroup(RecentlyActivatedFontsGroupId,
             FontGroupPtr(new RecentlyActivatedFontsGroup(all, RecentGroupLimit)));
    addGroup(RecentlyDeactivatedFontsGroupId,
             FontGroupPtr(new RecentlyDeactivatedFontsGroup(all, RecentGroupLimit)));
    // Its source is the existing fonts, not `all`, so it does not depend on what AllFontsGroup
    // lets through.
    addGroup(HiddenFontsGroupId, FontGroupPtr(new HiddenFontsGroup(existingFontsGroup)));
}

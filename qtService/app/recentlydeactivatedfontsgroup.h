#pragma once

#include "recentactivityfontsgroup.h"

// The fonts most recently deactivated, newest first.
class RecentlyDeactivatedFontsGroup : public RecentActivityFontsGroup
{
    Q_OBJECT

public:
    RecentlyDeactivatedFontsGroup(FontCollectionInterfacePtr source, int limit);
};

using RecentlyDeactivatedFontsGroupPtr = QSharedPointer<RecentlyDeactivatedFontsGroup>;

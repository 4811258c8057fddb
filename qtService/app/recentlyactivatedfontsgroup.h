#pragma once

#include "recentactivityfontsgroup.h"

// The fonts most recently activated, newest first.
class RecentlyActivatedFontsGroup : public RecentActivityFontsGroup
{
    Q_OBJECT

public:
    RecentlyActivatedFontsGroup(FontCollectionInterfacePtr source, int limit);
};

using RecentlyActivatedFontsGroupPtr = QSharedPointer<RecentlyActivatedFontsGroup>;

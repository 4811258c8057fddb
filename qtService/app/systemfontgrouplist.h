#pragma once

#include "fontgrouplist.h"

// The built-in library views under their fixed ids.
class SystemFontGroupList : public FontGroupList
{
    Q_OBJECT

public:
    enum GroupId {
        AllFontsGroupId = -100,
        ActiveFontsGroupId = -101,
        InactiveFontsGroupId = -102,
        SystemFontsGroupId = -103,
        RecentlyAddedFontsGroupId = -104,
        DuplicateFontsGroupId = -106,
        RecentlyActivatedFontsGroupId = -107,
        RecentlyDeactivatedFontsGroupId = -108,
        HiddenFontsGroupId = -110
    };
    Q_ENUM(GroupId)

    // How many fonts each recent list of the side bar shows.
    static constexpr int RecentGroupLimit = 100;

    SystemFontGroupList() = default;

    // Makes the built-in groups over the "Existing Fonts" group and adds them
    // in the order -100, -101, -102, -103, -106, -104, -107, -108, -110. The
    // groups belong to the calling thread.
    void addBuiltInGroups(const FontGroupPtr &existingFontsGroup);
};

using SystemFontGroupListPtr = QSharedPointer<SystemFontGroupList>;

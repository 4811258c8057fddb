#pragma once

#include "fontgroup.h"

// The fonts the user has hidden.
class HiddenFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit HiddenFontsGroup(FontCollectionInterfacePtr source);
};

using HiddenFontsGroupPtr = QSharedPointer<HiddenFontsGroup>;

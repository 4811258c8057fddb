#pragma once

#include "fontgroup.h"

// Fonts active in the system, for the session or for good.
class ActiveFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit ActiveFontsGroup(FontCollectionInterfacePtr source);
};

using ActiveFontsGroupPtr = QSharedPointer<ActiveFontsGroup>;

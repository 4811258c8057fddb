#pragma once

#include "fontgroup.h"

// Every font the user has not hidden.
class AllFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit AllFontsGroup(FontCollectionInterfacePtr source);
};

using AllFontsGroupPtr = QSharedPointer<AllFontsGroup>;

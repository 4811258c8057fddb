#pragma once

#include "fontgroup.h"

// Fonts whose file is there; the root of the chain of built-in groups.
class ExistingFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit ExistingFontsGroup(FontCollectionInterfacePtr source);
};

using ExistingFontsGroupPtr = QSharedPointer<ExistingFontsGroup>;

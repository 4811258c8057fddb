#pragma once

#include "fontgroup.h"

// Fonts not active in the system.
class InactiveFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit InactiveFontsGroup(FontCollectionInterfacePtr source);
};

using InactiveFontsGroupPtr = QSharedPointer<InactiveFontsGroup>;

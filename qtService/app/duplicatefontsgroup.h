#pragma once

#include "fontgroup.h"

// Fonts of which the library holds another copy of the same face.
class DuplicateFontsGroup : public FontGroup
{
    Q_OBJECT

public:
    explicit DuplicateFontsGroup(FontCollectionInterfacePtr source);
};

using DuplicateFontsGroupPtr = QSharedPointer<DuplicateFontsGroup>;

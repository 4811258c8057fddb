/*
 * Registers the icon resources on the first call; a function-local static skips later ones.
 */
#include "glyphscaperesources.h"

#include "orvuiresources.h"

#include <QtGlobal>

static void initGlyphscapeResource()
{
    Q_INIT_RESOURCE(glyphscape);
}

void initGlyphscapeResources()
{
    static const bool done = (initGlyphscapeResource(), orv::initUiResources(), true);
    Q_UNUSED(done)
}

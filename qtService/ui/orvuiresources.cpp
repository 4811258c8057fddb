#include "orvuiresources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initOrvUiResource()
{
    Q_INIT_RESOURCE(orvui);
}

void orv::initUiResources()
{
    static const bool done = (initOrvUiResource(), true);
    Q_UNUSED(done)
}

#pragma once

namespace orv {

// Makes the window library's embedded resources (icons, sample texts)
// available. A static library's resources are linked only when referenced:
// every class that reads one calls this first. Repeating it is harmless.
void initUiResources();

} // namespace orv

#pragma once

// Makes the identification window's icons available (a static library's
// resources are linked only when referenced). Repeating it is harmless.
void initGlyphscapeResources();

#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

// One FreeType library per thread: FreeType libraries and the faces made from
// them must not be used by two threads at once. The libraries live until the
// application object is destroyed.
class OrvFreeTypeRegistry
{
public:
    // The calling thread's library, created on first use; null when FreeType
    // cannot create one.
    static FT_Library freeTypeLibraryForThread();

    // False once the library has been released at shutdown; its faces went
    // with it and must not be released again.
    static bool isAlive(FT_Library library);

private:
    static void releaseLibraries();
};

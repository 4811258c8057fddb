#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

// One FreeType library per thread: FreeType libraries and the faces made from
// them must not be used by two threads at once. The libraries live until a
// program's shutdown releases them once nothing draws any more, or else
// until the application object is destroyed.
class OrvFreeTypeRegistry
{
public:
    // The calling thread's library, created on first use; null when FreeType
    // cannot create one.
    static FT_Library freeTypeLibraryForThread();

    // False once the library has been released at shutdown; its faces went
    // with it and must not be released again.
    static bool isAlive(FT_Library library);

    // Frees the calling thread's library, for a thread that goes idle or
    // ends: it must hold no face of it any more.
    static void releaseLibraryForThread();

    // Frees every thread's library. Only once every pool and thread that
    // draws has ended: a program with its own pools waits for them first.
    // Run by itself when the application object goes, after the work of
    // the global thread pool has ended.
    static void releaseLibraries();
};

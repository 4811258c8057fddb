// The least work a font analysis needs, as a peer for timing orvfontadder:
// open one face with FreeType, load every glyph outline once and render the
// eleven characters the service analyses at 100 pixels per em.
//
//   bench_barefreetype FONT [FACE]
//
// Exits 0 when the face opened, 1 otherwise. A benchmark, not a test.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: bench_barefreetype FONT [FACE]\n", stderr);
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0
        || FT_New_Face(library, argv[1], argc > 2 ? std::atol(argv[2]) : 0, &face) != 0)
        return 1;
    FT_Set_Pixel_Sizes(face, 0, 100);
    long loaded = 0;
    for (FT_Long glyph = 0; glyph < face->num_glyphs; ++glyph)
        loaded += FT_Load_Glyph(face, FT_UInt(glyph), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0;
    long inked = 0;
    for (const char *c = "QhltGMJKaWf"; *c; ++c) {
        if (FT_Load_Char(face, FT_ULong(*c), FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT) == 0
            && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0)
            inked += face->glyph->bitmap.rows;
    }
    std::printf("%ld %ld\n", loaded, inked);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}

#!/usr/bin/env python3
"""A copy of a font in which one character's glyph is a huge square.

Usage: big_glyph_font.py SOURCE.ttf OUT.ttf CHARACTER UNITS_PER_EM SIDE

With a small em and a large side (for example 100 and 23000) the glyph is
hundreds of ems across at the analyser's pixel sizes: a hostile input for
the time and memory an analysis takes. Run orvfontadder on the result under
/usr/bin/time to see both.
"""
import sys

from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont


def main():
    if len(sys.argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    source, out, character, upem, side = sys.argv[1:]
    font = TTFont(source)
    font["head"].unitsPerEm = int(upem)
    pen = TTGlyphPen(None)
    side = int(side)
    pen.moveTo((0, 0))
    pen.lineTo((0, side))
    pen.lineTo((side, side))
    pen.lineTo((side, 0))
    pen.closePath()
    font["glyf"][font.getBestCmap()[ord(character)]] = pen.glyph()
    font.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

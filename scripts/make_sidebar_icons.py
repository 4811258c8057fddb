#!/usr/bin/env python3
"""Draws the side bar's group icons (transparent PNG, 16 pixels and a
32-pixel "2x" copy for high-density screens), each in a dark grey for
ordinary rows and in white for the highlighted row. Shapes are our own:
a stack of pages = all fonts, disc = active, ring = inactive, square =
system fonts, pair of squares = duplicates, folder = user group."""
import sys
from pathlib import Path

from make_activity_icons import disc, draw, pair, ring, square


def stack(x, y):
    def page(o):
        return o <= x <= o + 0.56 and o <= y <= o + 0.56 and not (o + 0.1 <= x <= o + 0.46 and o + 0.1 <= y <= o + 0.46)
    return page(0.14) or page(0.30)


def folder(x, y):
    tab = 0.12 <= x <= 0.46 and 0.18 <= y <= 0.30
    body = 0.12 <= x <= 0.88 and 0.28 <= y <= 0.80
    return tab or body


SHAPES = {
    "all_fonts": stack,
    "active_fonts": disc,
    "inactive_fonts": ring,
    "system_fonts": square,
    "duplicate_fonts": pair,
    "folder": folder,
}
NORMAL = (0x5a, 0x68, 0x78)
SELECTED = (0xff, 0xff, 0xff)


def rings(x, y):
    import math
    a = 0.22 <= math.hypot(x - 0.38, y - 0.5) <= 0.3
    b = 0.22 <= math.hypot(x - 0.62, y - 0.5) <= 0.3
    return a or b


def glass(x, y):
    import math
    lens = 0.2 <= math.hypot(x - 0.42, y - 0.42) <= 0.28
    handle = abs((x - 0.42) - (y - 0.42)) <= 0.07 and 0.6 <= x <= 0.86 and 0.6 <= y <= 0.86
    return lens or handle


def bars(x, y):
    return any(o <= x <= o + 0.14 and 1 - h <= y <= 0.86 for o, h in ((0.16, 0.5), (0.43, 0.74), (0.70, 0.62)))


def diamond(x, y):
    return abs(x - 0.5) + abs(y - 0.5) <= 0.36


# Tool bar and menu icons: four sizes each, the activity ones in the same
# shapes and colours as the list's activity icons.
TOOL_ICONS = {
    "similarity": (rings, (0x2f, 0x6f, 0xc8)),
    "glyphscape": (glass, (0x50, 0x50, 0x50)),
    "harmony": (bars, (0x8a, 0x4f, 0xc0)),
    "smart_choice": (diamond, (0xe0, 0x85, 0x1a)),
    "permanently_active": (disc, (0x2e, 0x9e, 0x3e)),
    "temporarily_active": (ring, (0x2e, 0x9e, 0x3e)),
    "deactivate": (ring, (0x90, 0x90, 0x90)),
}


def main(folder_path):
    tools = Path(folder_path) / "new_icons"
    for name, (shape, colour) in TOOL_ICONS.items():
        for size in (48, 32, 24, 16):
            (tools / f"{name}{size}x{size}.png").write_bytes(draw(size, shape, colour))
    out = Path(folder_path) / "icons"
    out.mkdir(parents=True, exist_ok=True)
    for name, shape in SHAPES.items():
        for suffix, colour in (("", NORMAL), ("-selected", SELECTED)):
            (out / f"{name}{suffix}.png").write_bytes(draw(16, shape, colour))
            (out / f"{name}{suffix}2x.png").write_bytes(draw(32, shape, colour))


if __name__ == "__main__":
    sys.path.insert(0, str(Path(__file__).parent))
    main(sys.argv[1] if len(sys.argv) > 1 else "qtService/ui/resources")

#!/usr/bin/env python3
"""Draws the two icons of the search field (transparent PNG, 16 pixels,
grey): a magnifier for the options button and a cross in a disc for the
clear button."""
import math
import sys
from pathlib import Path

from make_activity_icons import draw


def magnifier(x, y):
    lens = 0.20 <= math.hypot(x - 0.42, y - 0.42) <= 0.29
    # The handle: a thick segment from the lens towards the lower right.
    t = ((x - 0.62) + (y - 0.62)) / 2
    handle = 0 <= t <= 0.22 and abs((x - 0.62) - (y - 0.62)) <= 0.10
    return lens or handle


def clear_disc(x, y):
    if math.hypot(x - 0.5, y - 0.5) > 0.40:
        return False
    # A cross cut out of the disc.
    return not (abs(x - y) <= 0.09 or abs(x + y - 1) <= 0.09) or math.hypot(x - 0.5, y - 0.5) > 0.24


def main(folder):
    out = Path(folder) / "icons"
    out.mkdir(parents=True, exist_ok=True)
    (out / "magnifier.png").write_bytes(draw(16, magnifier, (0x70, 0x70, 0x70)))
    (out / "clear_search.png").write_bytes(draw(16, clear_disc, (0xa0, 0xa0, 0xa0)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "qtService/ui/resources")

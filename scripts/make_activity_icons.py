#!/usr/bin/env python3
"""Draws the activity icons of the font list (transparent PNG, 16 and 32
pixels): grey ring = inactive, green disc = permanently active, green ring
= temporarily active, blue square = system font, orange pair of squares =
duplicated font."""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def draw(size, inside, colour):
    """inside(x, y) in unit coordinates (0..1) tells whether a point is painted."""
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            covered = sum(1 for sy in range(4) for sx in range(4)
                          if inside((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size))
            row += bytes(colour) + bytes([round(255 * covered / 16)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def disc(x, y):
    return math.hypot(x - 0.5, y - 0.5) <= 0.36


def ring(x, y):
    return 0.24 <= math.hypot(x - 0.5, y - 0.5) <= 0.36


def square(x, y):
    return 0.18 <= x <= 0.82 and 0.18 <= y <= 0.82


def pair(x, y):
    def box(ox, oy):
        return ox <= x <= ox + 0.5 and oy <= y <= oy + 0.5 and not (ox + 0.12 <= x <= ox + 0.38 and oy + 0.12 <= y <= oy + 0.38)
    return box(0.12, 0.12) or box(0.38, 0.38)


ICONS = {
    # flag: (shape, colour, 32 px name, 16 px path)
    "inactive": (ring, (0x90, 0x90, 0x90), "new_icons/deactivate32x32.png", "icons/inactive.fonts-list.png"),
    "permanent": (disc, (0x2e, 0x9e, 0x3e), "new_icons/permanently_active32x32.png", "icons/active.fonts.permanent-list.png"),
    "temporary": (ring, (0x2e, 0x9e, 0x3e), "new_icons/temporarily_active32x32.png", "new_icons/temporarily_active16x16.png"),
    "system": (square, (0x2f, 0x6f, 0xc8), "new_icons/system_fonts32x32.png", "icons/system.fonts-list.png"),
    "duplicate": (pair, (0xe0, 0x85, 0x1a), "new_icons/duplicate_fonts32x32.png", "icons/duplicate.fonts-list.png"),
}


def main(folder):
    out = Path(folder)
    (out / "icons").mkdir(parents=True, exist_ok=True)
    (out / "new_icons").mkdir(parents=True, exist_ok=True)
    for shape, colour, large, small in ICONS.values():
        (out / large).write_bytes(draw(32, shape, colour))
        (out / small).write_bytes(draw(16, shape, colour))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "qtService/ui/resources")

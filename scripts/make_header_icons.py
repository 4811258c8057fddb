#!/usr/bin/env python3
"""Draws the back/forward chevrons of the font list header (52x52 PNG,
transparent background): dark when active, light grey when inactive."""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 52
HALF_STROKE = 2.6


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def chevron(pointing_left, colour):
    tip, back = (20.0, 32.0) if pointing_left else (32.0, 20.0)
    segments = [(back, 14.0, tip, 26.0), (tip, 26.0, back, 38.0)]
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            covered = 0
            for sy in range(4):
                for sx in range(4):
                    px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
                    if min(segment_distance(px, py, *s) for s in segments) <= HALF_STROKE:
                        covered += 1
            row += bytes(colour) + bytes([round(255 * covered / 16)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main(folder):
    out = Path(folder)
    for name, left in (("left", True), ("right", False)):
        for state, colour in (("active", (0x40, 0x40, 0x40)), ("inactive", (0xc8, 0xc8, 0xc8))):
            (out / f"header_{name}_{state}52x52.png").write_bytes(png(chevron(left, colour)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "qtService/ui/resources/new_icons")

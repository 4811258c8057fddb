#!/usr/bin/env python3
"""Draws the identification window's icons (transparent PNGs made of strokes
and rings) and its header strip into qtService/recognizer/ui/resources."""
import math
import struct
import sys
import zlib
from pathlib import Path

DARK = (52, 64, 84)
ACCENT = (38, 120, 200)
RED = (200, 40, 40)


def png(width, height, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    rows = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def seg(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw(width, height, shapes):
    """shapes: (colour, half_width, kind, args): kind 'line' (x1,y1,x2,y2), 'ring' (cx,cy,r), 'disc' (cx,cy,r)."""
    pixels = bytearray(width * height * 4)
    for y in range(height):
        for x in range(width):
            for colour, half, kind, args in shapes:
                covered = 0
                for sy in range(3):
                    for sx in range(3):
                        px, py = x + (sx + 0.5) / 3, y + (sy + 0.5) / 3
                        if kind == "line":
                            inside = seg(px, py, *args) <= half
                        elif kind == "ring":
                            inside = abs(math.hypot(px - args[0], py - args[1]) - args[2]) <= half
                        else:
                            inside = math.hypot(px - args[0], py - args[1]) <= args[2]
                        covered += inside
                if covered:
                    alpha = round(255 * covered / 9)
                    i = (y * width + x) * 4
                    if alpha >= pixels[i + 3]:
                        pixels[i:i + 4] = bytes(colour) + bytes([alpha])
    return png(width, height, pixels)


def lines(colour, half, points, closed=False):
    pairs = list(zip(points, points[1:] + (points[:1] if closed else [])))
    return [(colour, half, "line", (a[0], a[1], b[0], b[1])) for a, b in pairs]


ICONS = {
    "new_icons/from_image48x48.png": lambda: draw(48, 48,
        lines(DARK, 1.8, [(6, 10), (42, 10), (42, 38), (6, 38)], True)
        + lines(ACCENT, 1.8, [(9, 35), (19, 22), (27, 31), (32, 26), (39, 35)])
        + [(ACCENT, 0, "disc", (33, 17, 3.5))]),
    "new_icons/from_url48x48.png": lambda: draw(48, 48,
        [(DARK, 1.8, "ring", (24, 24, 17)), (DARK, 1.4, "line", (7, 24, 41, 24)),
         (DARK, 1.4, "line", (24, 7, 24, 41))]
        + lines(DARK, 1.4, [(24, 7), (16, 16), (16, 32), (24, 41)])
        + lines(DARK, 1.4, [(24, 7), (32, 16), (32, 32), (24, 41)])),
    "new_icons/select_letter48x48.png": lambda: draw(48, 48,
        lines(DARK, 2.2, [(12, 38), (22, 10), (32, 38)]) + [(DARK, 2.2, "line", (16, 28, 28, 28))]
        + lines(ACCENT, 1.6, [(28, 26), (28, 44), (32, 40), (36, 46), (38, 45), (35, 39), (40, 38)], True)),
    "new_icons/pan_image48x48.png": lambda: draw(48, 48,
        [(DARK, 1.8, "line", (8, 24, 40, 24)), (DARK, 1.8, "line", (24, 8, 24, 40))]
        + lines(DARK, 1.8, [(13, 19), (8, 24), (13, 29)]) + lines(DARK, 1.8, [(35, 19), (40, 24), (35, 29)])
        + lines(DARK, 1.8, [(19, 13), (24, 8), (29, 13)]) + lines(DARK, 1.8, [(19, 35), (24, 40), (29, 35)])),
    "new_icons/split_letters48x48.png": lambda: draw(48, 48,
        lines(DARK, 2.2, [(8, 40), (8, 10), (18, 10)]) + lines(DARK, 2.2, [(30, 40), (30, 10), (40, 10)])
        + [(RED, 1.6, "line", (24, 6 + 8 * k, 22, 11 + 8 * k)) for k in range(5)]),
    "new_icons/help48x48.png": lambda: draw(48, 48,
        [(ACCENT, 1.8, "ring", (24, 24, 18)), (ACCENT, 0, "disc", (24, 35, 2.2))]
        + lines(ACCENT, 2.0, [(18, 18), (20, 14), (24, 13), (28, 14), (30, 18), (28, 22), (24, 24), (24, 29)])),
    "icons/x_14x14.png": lambda: draw(14, 14, [(DARK, 1.2, "line", (3, 3, 11, 11)), (DARK, 1.2, "line", (11, 3, 3, 11))]),
    "icons/minus_16x4.png": lambda: draw(16, 4, [((255, 255, 255), 1.3, "line", (1, 2, 15, 2))]),
    "icons/plus_16x16.png": lambda: draw(16, 16, [((255, 255, 255), 1.3, "line", (1, 8, 15, 8)),
                                                   ((255, 255, 255), 1.3, "line", (8, 1, 8, 15))]),
}


def header_background():
    # A dark vertical gradient, one pixel wide; the style sheet repeats it.
    pixels = bytearray()
    for y in range(23):
        shade = round(96 - 40 * y / 22)
        pixels += bytes([shade, shade + 6, shade + 14, 255])
    return png(1, 23, pixels)


def main():
    target = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
                  / "qtService/recognizer/ui/resources")
    for name, make in ICONS.items():
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        (target / name).write_bytes(make())
    (target / "icons/header_background.png").write_bytes(header_background())


if __name__ == "__main__":
    main()

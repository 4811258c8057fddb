#!/usr/bin/env python3
"""Times orvfontadder per face over installed fonts.

Usage: bench_fontadder.py [--program PATH] [--runs N] [FONT ...]

Runs the program as the service does (hex path, -d stdout, -g 0), with the
reduced and with the full character set, N times per face (default 3), and
prints the median wall time per face and the median over all faces. Without
FONT arguments it takes the DejaVu and Liberation fonts and a few URW
OpenType fonts. A benchmark, not a test: it asserts nothing.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time


def default_fonts():
    fonts = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
    fonts += sorted(glob.glob("/usr/share/fonts/truetype/liberation2/*.ttf"))
    fonts += sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/Nimbus*-Regular.otf"))
    return fonts


def hex_path(path):
    return "0x" + os.path.abspath(path).encode("utf-8").hex()


def time_run(program, font, reduced):
    arguments = [program, "-i", hex_path(font), "-d", "stdout", "-g", "0"]
    if reduced:
        arguments.append("--useReducedCharset")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    start = time.perf_counter()
    done = subprocess.run(arguments, capture_output=True, env=env)
    seconds = time.perf_counter() - start
    return seconds if done.returncode == 0 else None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(here, "..", "build", "bin", "orvfontadder"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("fonts", nargs="*")
    options = parser.parse_args()
    fonts = options.fonts or default_fonts()

    medians = {True: [], False: []}
    print(f"{'face':44} {'reduced (s)':>12} {'full (s)':>10}")
    for font in fonts:
        row = []
        for reduced in (True, False):
            times = [time_run(options.program, font, reduced) for _ in range(options.runs)]
            if None in times:
                row.append("failed")
                continue
            median = statistics.median(times)
            medians[reduced].append(median)
            row.append(f"{median:.3f}")
        print(f"{os.path.basename(font):44} {row[0]:>12} {row[1]:>10}")
    for reduced, label in ((True, "reduced"), (False, "full")):
        if medians[reduced]:
            print(f"median per face, {label} set: {statistics.median(medians[reduced]):.3f} s "
                  f"over {len(medians[reduced])} faces")
    return 0


if __name__ == "__main__":
    sys.exit(main())

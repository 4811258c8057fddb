#!/usr/bin/env python3
"""Times a similar-fonts group ("similar") from request to ranked group.

Usage: bench_similargroup.py [--bin DIR] [--fonts N] [--runs N]

Makes a library of N synthetic fonts (default 10,000) as
bench_extractfeatures.py does (installed faces analysed by orvfontadder with
the 11-character set, rows copied with new ids and varied vectors), then runs
bench_similargroup twice: with the reference folder ready, and with the
folder removed before each request so that the extractor runs first. Each
prints the median of N runs (default 7). A benchmark, not a test.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_extractfeatures import faces, grow, hex_path  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--bench", default=os.path.join(here, "..", "build", "bin", "bench_similargroup"))
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    adder = os.path.join(options.bin, "orvfontadder")

    work = tempfile.mkdtemp(prefix="orvbench-")
    try:
        database = os.path.join(work, "vez.db")
        subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
        for face in faces():
            subprocess.run([adder, "-d", database, "-i", hex_path(face), "--useReducedCharset"], capture_output=True)
        rows, size = grow(database, options.fonts)
        print(f"database: {rows} fonts, {size / 1e6:.1f} MB of feature data")
        for mode in ("ready", "extract"):
            done = subprocess.run([options.bench, database, os.path.join(work, "user.db"),
                                   os.path.join(work, "features"), os.path.abspath(options.bin), "1",
                                   str(options.runs), mode], capture_output=True, text=True)
            print(done.stdout.strip())
            if done.returncode != 0:
                print("failed:", done.stderr)
                return 1
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

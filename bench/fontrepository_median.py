#!/usr/bin/env python3
"""Runs bench_fontrepository several times, each on a fresh copy of one
generated library, and prints the median of every figure.

    fontrepository_median.py [BINARY] [RUNS] [FONTS]

BINARY defaults to build/bin/bench_fontrepository, RUNS to 5, FONTS to 10000.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

binary = sys.argv[1] if len(sys.argv) > 1 else "build/bin/bench_fontrepository"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
fonts = sys.argv[3] if len(sys.argv) > 3 else "10000"
line = re.compile(r"^(\S.*?)\s+([0-9.]+) ms(?:\s+\((\d+)\))?$")

with tempfile.TemporaryDirectory() as work:
    library = os.path.join(work, "library")
    os.makedirs(library)
    subprocess.run([binary, "--generate", fonts, library], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = {}
    order = []
    for run in range(runs):
        copy = os.path.join(work, "run%d" % run)
        shutil.copytree(library, copy)
        result = subprocess.run([binary, fonts, copy], check=True, capture_output=True, text=True)
        shutil.rmtree(copy)
        for text in result.stdout.splitlines():
            match = line.match(text)
            if not match:
                continue
            name = match.group(1).strip()
            if name not in figures:
                figures[name] = []
                order.append((name, match.group(3)))
            figures[name].append(float(match.group(2)))
    print("median of %d runs, %s fonts: %s" % (runs, fonts, binary))
    for name, found in order:
        values = figures[name]
        suffix = "  (%s)" % found if found else ""
        print("%-56s %9.2f ms  [%s]%s" % (name, statistics.median(values),
                                          " ".join("%.1f" % v for v in values), suffix))

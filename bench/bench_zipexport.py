#!/usr/bin/env python3
"""Times the export of font files into a ZIP archive.

Usage: bench_zipexport.py [BUILD_DIR] [FILE_COUNT] [RUNS]

Copies FILE_COUNT font files from the Debian font folders into a temporary
folder (cycling through what is installed), then runs, RUNS times each, the
whole bench_zipexport program and, side by side, Python's zipfile writing the
same files with deflate at zlib's default level. Prints the medians of the
whole-process wall times.
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
program = os.path.join(build, "bin", "bench_zipexport")

sources = sorted(glob.glob("/usr/share/fonts/truetype/**/*.ttf", recursive=True)
                 + glob.glob("/usr/share/fonts/opentype/**/*.otf", recursive=True))
if not sources:
    sys.exit("no fonts installed")

PYTHON_EXPORT = """
import os, sys, zipfile
folder, archive = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
    for name in sorted(os.listdir(folder)):
        zf.write(os.path.join(folder, name), name)
"""


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


with tempfile.TemporaryDirectory() as work:
    folder = os.path.join(work, "fonts")
    os.makedirs(folder)
    total = 0
    for i in range(count):
        source = sources[i % len(sources)]
        target = os.path.join(folder, "%04d-%s" % (i, os.path.basename(source)))
        shutil.copyfile(source, target)
        total += os.path.getsize(target)
    archive = os.path.join(work, "out.zip")
    ours = [timed([program, folder, archive]) for _ in range(runs)]
    size = os.path.getsize(archive)
    python = [timed([sys.executable, "-c", PYTHON_EXPORT, folder, archive]) for _ in range(runs)]
    print("%d files, %.1f MB in, archive %.1f MB" % (count, total / 1e6, size / 1e6))
    print("bench_zipexport: median %.2f s (runs: %s)" % (statistics.median(ours), ", ".join("%.2f" % t for t in ours)))
    print("python zipfile:  median %.2f s (runs: %s)" % (statistics.median(python), ", ".join("%.2f" % t for t in python)))

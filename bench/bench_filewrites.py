#!/usr/bin/env python3
"""Times many files written into one folder, and a large archive unpacked.

Usage: bench_filewrites.py BUILD_DIR [OTHER_BUILD_DIR] [COUNT] [RUNS]

Runs bench_filewrites of BUILD_DIR (and, side by side, of OTHER_BUILD_DIR,
for instance a build of the release before) RUNS times each, in turn:
COUNT files of 2 KiB written into one new folder through the file writer,
and a ZIP archive of COUNT entries unpacked into a new folder through the
extraction command. Each run gets a folder of its own, removed after it.
Prints the medians of the whole-process wall times.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

args = sys.argv[1:]
builds = [a for a in args if not a.isdigit()]
numbers = [int(a) for a in args if a.isdigit()]
if not builds:
    sys.exit(__doc__)
count = numbers[0] if numbers else 20000
runs = numbers[1] if len(numbers) > 1 else 5
programs = [os.path.join(b, "bin", "bench_filewrites") for b in builds]


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
    archive = os.path.join(work, "fonts.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
        payload = bytes(range(256)) * 8
        for i in range(count):
            zf.writestr("fonts/%05d.ttf" % i, payload)
    times = {(p, job): [] for p in programs for job in ("write", "extract")}
    for run in range(runs):
        for program in programs:
            for job in ("write", "extract"):
                folder = os.path.join(work, "out")
                command = [program, "write", folder, str(count)] if job == "write" \
                    else [program, "extract", archive, folder]
                times[(program, job)].append(timed(command))
                shutil.rmtree(folder)
    for job, text in (("write", "%d files into one folder" % count),
                      ("extract", "archive of %d entries unpacked" % count)):
        medians = [statistics.median(times[(p, job)]) for p in programs]
        line = "%s: " % text + "; ".join(
            "%s median %.2f s (runs: %s)" % (b, m, ", ".join("%.2f" % t for t in times[(p, job)]))
            for b, p, m in zip(builds, programs, medians))
        if len(medians) == 2 and medians[1] > 0:
            line += "; ratio %.2f" % (medians[0] / medians[1])
        print(line)

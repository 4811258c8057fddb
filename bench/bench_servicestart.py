#!/usr/bin/env python3
"""Start-up of the font management service over a library of N fonts: from
its construction until started(), with the process's peak memory; median of
several runs.

Each run is a new process over a fresh copy of the same library: the
generated fonts carry no features, so a start would change the library the
next one reads (the files it finds changed are scanned again, and their
fonts stored without features are taken out), and each run would measure
another library. Give --bin more than once to compare builds: their runs
take turns (A B A B ...), and each build's median is printed with its ratio
to the first build's.

usage: bench_servicestart.py [--bin build/bin ...] [--fonts 10000] [--runs 7]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", action="append")
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    bins = options.bin or [os.path.join(here, "..", "build", "bin")]
    work = tempfile.mkdtemp(prefix="orvservicestart-")
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work)
        # One library for all builds, made by the first.
        prepared = os.path.join(work, "prepared")
        os.makedirs(prepared)
        subprocess.run([os.path.join(bins[0], "bench_servicestart"), "--prepare", str(options.fonts), prepared],
                       check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = {folder: ([], [], []) for folder in bins}
        for _ in range(options.runs):
            for folder in bins:
                run = os.path.join(work, "run")
                shutil.rmtree(run, ignore_errors=True)
                shutil.copytree(prepared, run)
                out = subprocess.run([os.path.join(folder, "bench_servicestart"), run], check=True, env=env,
                                     capture_output=True, text=True).stdout
                fields = out.split()
                times, peaks, fonts = results[folder]
                fonts.append(int(fields[1]))
                times.append(float(fields[3]))
                peaks.append(float(fields[5]))
        first = statistics.median(results[bins[0]][0])
        for folder in bins:
            times, peaks, fonts = results[folder]
            median = statistics.median(times)
            print(f"{folder}: service start over {min(fonts)}-{max(fonts)} fonts: median {median:.0f} ms "
                  f"(min {min(times):.0f}, max {max(times):.0f}, {median / first:.2f}x), peak memory median "
                  f"{statistics.median(peaks):.0f} MB, {options.runs} runs")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

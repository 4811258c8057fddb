#!/usr/bin/env python3
"""Start-up of the font management service over a library of N fonts: from
its construction until started(), with the process's peak memory; median of
several runs (each a new process over the same library).

usage: bench_servicestart.py [--bin build/bin] [--fonts 10000] [--runs 7]"""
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
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    options = parser.parse_args()
    program = os.path.join(options.bin, "bench_servicestart")
    work = tempfile.mkdtemp(prefix="orvservicestart-")
    try:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work)
        subprocess.run([program, "--prepare", str(options.fonts), work], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times, peaks, fonts = [], [], 0
        for _ in range(options.runs):
            out = subprocess.run([program, work], check=True, env=env, capture_output=True, text=True).stdout
            fields = out.split()
            fonts = int(fields[1])
            times.append(float(fields[3]))
            peaks.append(float(fields[5]))
        print(f"service start over {fonts} fonts: median {statistics.median(times):.0f} ms "
              f"(min {min(times):.0f}, max {max(times):.0f}), peak memory median {statistics.median(peaks):.0f} MB, "
              f"{options.runs} runs")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

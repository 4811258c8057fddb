#!/usr/bin/env python3
"""Runs bench_filtertyping several times and prints the medians, per search
term and for the clear that follows it: time from the search field's report
(the end of the typing delay) until the list shows the result, and until the
previews on screen are painted.

usage: bench_filtertyping.py BUILD_DIR [RUNS] [FONTS]"""
import re
import statistics
import subprocess
import sys
from pathlib import Path


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    fonts = sys.argv[3] if len(sys.argv) > 3 else "10000"
    program = build / "bin" / "bench_filtertyping"
    samples = []
    for _ in range(runs):
        out = subprocess.run([str(program), fonts], capture_output=True, text=True, check=True).stdout
        samples.append([dict((k, int(v)) for k, v in re.findall(r"\w+_(rows|shown_us|previews_us)=(\d+)", line))
                        for line in out.splitlines() if "_rows=" in line])
    for step in range(len(samples[0])):
        rows = samples[0][step]["rows"]
        shown = statistics.median(s[step]["shown_us"] for s in samples) / 1000
        painted = statistics.median(s[step]["previews_us"] for s in samples) / 1000
        kind = "clear" if step % 2 else "type "
        print(f"{kind} -> {rows:5d} rows: shown {shown:.1f} ms, previews painted {painted:.1f} ms "
              f"(fonts {fonts}, median of {runs})")


if __name__ == "__main__":
    main()

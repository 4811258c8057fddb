#!/usr/bin/env python3
"""Runs bench_pdflisting several times and prints the medians: the time to
write a PDF font listing of many fonts, its size, and the program's peak
resident memory.

usage: bench_pdflisting.py BUILD_DIR [RUNS] [FONTS] [KIND]"""
import re
import statistics
import subprocess
import sys
from pathlib import Path


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    fonts = sys.argv[3] if len(sys.argv) > 3 else "5000"
    kind = sys.argv[4] if len(sys.argv) > 4 else "0"
    program = build / "bin" / "bench_pdflisting"
    samples = []
    for _ in range(runs):
        out = subprocess.run([str(program), fonts, kind], capture_output=True, text=True, check=True).stdout
        samples.append({k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", out)})
    med = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
    print(f"fonts {med['fonts']:.0f} (from {med['faces']:.0f} faces), kind {kind}: "
          f"{med['ms'] / 1000:.1f} s, {med['bytes'] / 1048576:.1f} MiB PDF, "
          f"peak RSS {med['peak_rss_kib'] / 1024:.0f} MiB (median of {runs})")


if __name__ == "__main__":
    main()

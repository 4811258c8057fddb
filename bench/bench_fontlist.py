#!/usr/bin/env python3
"""Runs bench_fontlistscroll several times per preview size and prints the
medians: time from a jump to the end until the visible previews are painted,
time to scroll the whole list page by page, the preview cache's bytes and the
resident memory after the whole list.

usage: bench_fontlist.py BUILD_DIR [RUNS] [FONTS]"""
import re
import statistics
import subprocess
import sys
from pathlib import Path


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    fonts = sys.argv[3] if len(sys.argv) > 3 else "10000"
    program = build / "bin" / "bench_fontlistscroll"
    for size in ("20", "40"):
        samples = []
        for _ in range(runs):
            out = subprocess.run([str(program), fonts, size], capture_output=True, text=True, check=True).stdout
            samples.append({k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", out)})
        med = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
        print(f"fonts {fonts} size {size}: jump to end painted {med['jump_ms']:.0f} ms, "
              f"whole list {med['whole_list_ms']:.0f} ms, cache {med['cache_bytes'] / 1048576:.1f} MiB "
              f"(limit {med['cache_limit'] / 1048576:.0f} MiB), RSS {med['rss_start_kib'] / 1024:.0f} -> "
              f"{med['rss_after_kib'] / 1024:.0f} MiB, visible rows {med['visible_rows']:.0f} (median of {runs})")


if __name__ == "__main__":
    main()

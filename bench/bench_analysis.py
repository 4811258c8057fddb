#!/usr/bin/env python3
"""Times orvfontadder against a bare FreeType program, face by face.

Usage: bench_analysis.py [--program PATH] [--peer PATH] [--runs N] [--limit K]

Takes every face fontconfig lists below /usr/share/fonts (fc-list), runs
orvfontadder as the service does (-d stdout --useReducedCharset -g FACE) and
bench_barefreetype (loads every glyph, renders the eleven analysed
characters) N times each (default 3), alternating, one process at a time.
Prints the median whole-process time per face of each, their medians over
all faces and the ratio, what starting and ending each program costs on its
own (a missing input file), and the slowest faces. A benchmark, not a test.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def faces():
    listed = subprocess.run(["fc-list", "--format", "%{file}\t%{index}\n"], capture_output=True,
                            text=True).stdout.splitlines()
    result = set()
    for line in listed:
        path, _, index = line.partition("\t")
        if path.startswith("/usr/share/fonts/") and path.lower().endswith((".ttf", ".otf", ".ttc")):
            result.add((path, int(index or 0) & 0xFFFF))
    return sorted(result)


def timed(arguments):
    start = time.perf_counter()
    done = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start, done.returncode


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(build, "bin", "orvfontadder"))
    parser.add_argument("--peer", default=os.path.join(build, "bench", "bench_barefreetype"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=int, default=0)
    options = parser.parse_args()
    if not os.path.exists(options.peer):
        options.peer = os.path.join(build, "bin", "bench_barefreetype")

    selected = faces()
    if options.limit:
        selected = selected[:: max(1, len(selected) // options.limit)][: options.limit]
    ours, peers, rows = [], [], []
    for path, index in selected:
        analysis, bare = [], []
        failed = False
        for _ in range(options.runs):
            seconds, code = timed([options.program, "-i", path, "-d", "stdout", "-g", str(index),
                                   "--useReducedCharset"])
            failed |= code != 0
            analysis.append(seconds)
            bare.append(timed([options.peer, path, str(index)])[0])
        a, b = statistics.median(analysis), statistics.median(bare)
        ours.append(a)
        peers.append(b)
        rows.append((a, b, path, index, failed))
    print("faces: %d, runs per face: %d" % (len(rows), options.runs))
    print("refused by orvfontadder: %d" % sum(1 for r in rows if r[4]))
    ma, mb = statistics.median(ours), statistics.median(peers)
    print("median per face: orvfontadder %.1f ms, bare FreeType %.1f ms, ratio %.2f" % (ma * 1e3, mb * 1e3, ma / mb))
    print("total: orvfontadder %.1f s, bare FreeType %.1f s" % (sum(ours), sum(peers)))
    # What starting and ending each program costs with nothing to analyse:
    # the part of the ratio that no work on the analysis can remove.
    missing = "/nonexistent/font.ttf"
    startA, startB = [], []
    for _ in range(30):
        startA.append(timed([options.program, "-i", missing, "-d", "stdout", "-g", "0",
                             "--useReducedCharset"])[0])
        startB.append(timed([options.peer, missing, "0"])[0])
    sa, sb = statistics.median(startA), statistics.median(startB)
    print("start and end alone (missing file): orvfontadder %.1f ms, bare FreeType %.1f ms;"
          " orvfontadder's alone is %.2f times the bare median per face" % (sa * 1e3, sb * 1e3, sa / mb))
    print("slowest faces (orvfontadder ms, bare ms):")
    for a, b, path, index, failed in sorted(rows, reverse=True)[:8]:
        print("  %7.1f %7.1f  %s -g %d%s" % (a * 1e3, b * 1e3, path, index, " (refused)" if failed else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Times orvfontadder against a bare FreeType program, face by face.

Usage: bench_analysis.py [--program PATH] [--peer PATH] [--runs N] [--limit K] [--baseline PATH]
                         [--instructions]

Takes every face fontconfig lists below /usr/share/fonts (fc-list), runs
orvfontadder as the service does (-d stdout --useReducedCharset -g FACE),
once with the threads it takes by itself and once given one thread (as the
scanner gives it in a full run), and bench_barefreetype (loads every glyph,
renders the eleven analysed characters), N times each (default 3),
alternating, one process at a time. Prints the median whole-process time,
processor time and page faults per face of each, their medians over all
faces and the ratios, what starting and ending each program costs on its
own (a missing input file), the load average before and after, and the
slowest faces.
--baseline adds another build of orvfontadder (say, of an earlier commit)
to the same runs, with the threads it takes and given one thread, and to the
start-alone runs. --instructions counts the instructions each program
runs in user space instead (valgrind's callgrind, one run per face): a
measure that other work on the machine does not distort, though it leaves
out the kernel's share (loading, mapping, page faults). A benchmark, not a
test.
"""
import argparse
import os
import resource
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


def children_usage():
    """Processor time and page faults of the finished children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt + usage.ru_majflt


def timed(arguments, env=None, faults=None):
    """Wall time, processor time and exit code of one run; its page faults
    are appended to faults when given."""
    cpu, faulted = children_usage()
    start = time.perf_counter()
    done = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - start
    cpuAfter, faultedAfter = children_usage()
    if faults is not None:
        faults.append(faultedAfter - faulted)
    return wall, cpuAfter - cpu, done.returncode


def instructions(arguments, env=None):
    """Instructions one run executes in user space, all threads together."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + arguments,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    for line in done.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split(":")[-1].strip()), done.returncode
    return 0, done.returncode


def count_instructions(options, selected, one_thread):
    columns = ["orvfontadder", "orvfontadder, 1 thread", "bare FreeType"]
    if options.baseline:
        columns += ["baseline orvfontadder", "baseline, 1 thread"]
    counts = {c: [] for c in columns}
    for path, index in selected:
        adder = ["-i", path, "-d", "stdout", "-g", str(index), "--useReducedCharset"]
        counts[columns[0]].append(instructions([options.program] + adder)[0])
        counts[columns[1]].append(instructions([options.program] + adder, one_thread)[0])
        counts[columns[2]].append(instructions([options.peer, path, str(index)])[0])
        if options.baseline:
            counts[columns[3]].append(instructions([options.baseline] + adder)[0])
            counts[columns[4]].append(instructions([options.baseline] + adder, one_thread)[0])
    bare = statistics.median(counts[columns[2]])
    print("faces: %d" % len(selected))
    for column in columns:
        median = statistics.median(counts[column])
        print("median instructions per face: %-24s %7.1f M (%.2fx bare)" % (column, median / 1e6, median / bare))
    missing = ["-i", "/nonexistent/font.ttf", "-d", "stdout", "-g", "0", "--useReducedCharset"]
    start = instructions([options.program] + missing, one_thread)[0]
    print("start and end alone (missing file): orvfontadder %.1f M, bare FreeType %.1f M"
          % (start / 1e6, instructions([options.peer, "/nonexistent/font.ttf", "0"])[0] / 1e6))
    if options.baseline:
        print("start and end alone (missing file): baseline orvfontadder %.1f M"
              % (instructions([options.baseline] + missing, one_thread)[0] / 1e6))
    return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(build, "bin", "orvfontadder"))
    parser.add_argument("--peer", default=os.path.join(build, "bench", "bench_barefreetype"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--baseline", default="")
    parser.add_argument("--instructions", action="store_true")
    options = parser.parse_args()
    if not os.path.exists(options.peer):
        options.peer = os.path.join(build, "bin", "bench_barefreetype")

    print("before: load average %.2f %.2f %.2f" % os.getloadavg())
    one_thread = dict(os.environ, ORV_ANALYSIS_THREADS="1")
    selected = faces()
    if options.limit:
        selected = selected[:: max(1, len(selected) // options.limit)][: options.limit]
    if options.instructions:
        return count_instructions(options, selected, one_thread)
    columns = ("orvfontadder", "orvfontadder, 1 thread", "bare FreeType") + (
        ("baseline orvfontadder", "baseline, 1 thread") if options.baseline else ())
    walls = {c: [] for c in columns}
    cpus = {c: [] for c in columns}
    faults = {c: [] for c in columns}
    rows = []
    refused = 0
    for path, index in selected:
        wall = {c: [] for c in columns}
        cpu = {c: [] for c in columns}
        faulted = {c: [] for c in columns}
        failed = False
        for _ in range(options.runs):
            adder = [options.program, "-i", path, "-d", "stdout", "-g", str(index), "--useReducedCharset"]
            programs = [(columns[0], adder, None), (columns[1], adder, one_thread),
                        (columns[2], [options.peer, path, str(index)], None)]
            if options.baseline:
                programs.append((columns[3], [options.baseline] + adder[1:], None))
                programs.append((columns[4], [options.baseline] + adder[1:], one_thread))
            for column, arguments, env in programs:
                seconds, processor, code = timed(arguments, env, faulted[column])
                failed |= column != columns[2] and code != 0
                wall[column].append(seconds)
                cpu[column].append(processor)
        for column in columns:
            walls[column].append(statistics.median(wall[column]))
            cpus[column].append(statistics.median(cpu[column]))
            faults[column].append(statistics.median(faulted[column]))
        refused += failed
        rows.append((walls[columns[0]][-1], walls[columns[2]][-1], path, index, failed))
    print("faces: %d, runs per face: %d" % (len(rows), options.runs))
    print("refused by orvfontadder: %d" % refused)
    bare_wall = statistics.median(walls[columns[2]])
    bare_cpu = statistics.median(cpus[columns[2]])
    for column in columns:
        w, c = statistics.median(walls[column]), statistics.median(cpus[column])
        print("median per face: %-24s %6.1f ms wall (%.2fx bare), %6.1f ms processor (%.2fx bare), %5d page faults"
              % (column, w * 1e3, w / bare_wall, c * 1e3, c / bare_cpu, statistics.median(faults[column])))
    print("total wall: " + ", ".join("%s %.1f s" % (c, sum(walls[c])) for c in columns))
    mb = bare_wall
    # What starting and ending each program costs with nothing to analyse:
    # the part of the ratio that no work on the analysis can remove.
    missing = "/nonexistent/font.ttf"
    startA, startB, startC = [], [], []
    faultsA, faultsB, faultsC = [], [], []
    missingArguments = ["-i", missing, "-d", "stdout", "-g", "0", "--useReducedCharset"]
    for _ in range(30):
        startA.append(timed([options.program] + missingArguments, one_thread, faultsA)[0])
        startB.append(timed([options.peer, missing, "0"], None, faultsB)[0])
        if options.baseline:
            startC.append(timed([options.baseline] + missingArguments, one_thread, faultsC)[0])
    sa, sb = statistics.median(startA), statistics.median(startB)
    print("start and end alone (missing file): orvfontadder %.1f ms (%d page faults), bare FreeType %.1f ms (%d);"
          " orvfontadder's alone is %.2f times the bare median per face"
          % (sa * 1e3, statistics.median(faultsA), sb * 1e3, statistics.median(faultsB), sa / mb))
    if options.baseline:
        print("start and end alone (missing file): baseline orvfontadder %.1f ms (%d page faults)"
              % (statistics.median(startC) * 1e3, statistics.median(faultsC)))
    print("after: load average %.2f %.2f %.2f" % os.getloadavg())
    print("slowest faces (orvfontadder ms, bare ms):")
    for a, b, path, index, failed in sorted(rows, reverse=True)[:8]:
        print("  %7.1f %7.1f  %s -g %d%s" % (a * 1e3, b * 1e3, path, index, " (refused)" if failed else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A burst of new fonts into new font folders, or into one: time, CPU, threads and children.

Usage: bench_burstfolders.py [--orvane PATH ...] [--rounds N] [--fonts N] [--folders N[,N...]]

For each --orvane given (build/bin/Orvane by default; give the old and the new
build to compare them: they run in turn, round by round), each --folders
(default 50,1) and --rounds rounds (default 2): a user of its own as
scripts/check-detection.py makes one, the real service started
(Orvane --async), then --fonts (default 500) copies of Debian font files
under new names copied at once into that many new subfolders of the user's
font folder. Measured until GET /fonts lists them all: the time, the CPU of
the service and everything it started (its own threads, the children it
reaped, and those still running), the peak of its threads and of its
children, sampled every 0.1 s. Prints a line per round and the medians per
program and layout. A check by use, not a CI test.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("check_detection",
                                               os.path.join(HERE, "..", "scripts", "check-detection.py"))
detection = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(detection)
sys.path.insert(0, HERE)
from bench_idlewatches import children  # noqa: E402
from bench_installedfonts import debian_fonts  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()


def cpu_of_tree(pid):
    """utime + stime + cutime + cstime of the process and of its children still running, in s."""
    total = 0
    for member in [pid] + [child for child, _ in children(pid)]:
        try:
            total += sum(int(field) for field in stat_fields(member)[11:15])
        except (OSError, ValueError):
            continue
    return total / TICKS


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_round(orvane, folders, count, available, number):
    user = detection.User(orvane, "burst%d" % number)
    try:
        user.start()
        pid = user.service_pids()[0]
        time.sleep(2.0)
        cpu_before = cpu_of_tree(pid)
        peaks = {"threads": 0, "children": 0}
        done = threading.Event()

        def sample():
            while not done.is_set():
                peaks["threads"] = max(peaks["threads"], threads_of(pid))
                peaks["children"] = max(peaks["children"], len(children(pid)))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        began = time.monotonic()
        paths = set()
        for index in range(count):
            folder = os.path.join(user.fonts, "burst-%02d" % (index % folders))
            os.makedirs(folder, exist_ok=True)
            source = available[index % len(available)]
            target = os.path.join(folder, "b%04d-%s" % (index, os.path.basename(source)))
            shutil.copy(source, target)
            paths.add(target)

        def arrived():
            missing = paths - set(user.records())
            return not missing, "%d missing" % len(missing)

        detection.wait_until("all %d listed" % count, arrived, bound=1800.0)
        took = time.monotonic() - began
        cpu = cpu_of_tree(pid) - cpu_before
        done.set()
        sampler.join()
        user.stop(bound=60.0)
        return took, cpu, peaks["threads"], peaks["children"]
    finally:
        user.cleanup(False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--fonts", type=int, default=500)
    parser.add_argument("--folders", default="50,1")
    args = parser.parse_args()
    programs = args.orvane or [detection.DEFAULT_ORVANE]
    available = debian_fonts()
    results = {}
    number = 0
    for folders in [int(value) for value in args.folders.split(",")]:
        for round_ in range(args.rounds):
            for orvane in programs:
                number += 1
                took, cpu, threads, children = one_round(orvane, folders, args.fonts, available, number)
                results.setdefault((orvane, folders), []).append((took, cpu, threads, children))
                print("%s, %d folder(s), round %d: all listed in %.1f s, CPU %.1f s, peak %d threads, %d children"
                      % (orvane, folders, round_ + 1, took, cpu, threads, children), flush=True)
    for (orvane, folders), rounds in results.items():
        print("%s, %d folder(s): median %.1f s, CPU %.1f s; peak %d threads, %d children" % (
            orvane, folders, statistics.median(r[0] for r in rounds), statistics.median(r[1] for r in rounds),
            max(r[2] for r in rounds), max(r[3] for r in rounds)))


if __name__ == "__main__":
    main()

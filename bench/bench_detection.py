#!/usr/bin/env python3
"""How fast the real service finds fonts: a first scan, a burst of new files and a start on a large library.

Usage: bench_detection.py [--orvane PATH ...] [--rounds N] [--parts scan,burst,start]
                          [--scan-fonts N] [--burst N] [--start-fonts N] [--start-folders N] [--bound S] [--keep]

Makes users of its own (temporary HOME, XDG folders, runtime folder and a
fontconfig that reads only the user's font folder, its caches made before
the first round) with copies of Debian font files under new names, and
times the real service (Orvane --async --dontStartNativeFM) of each --orvane
given (build/bin/Orvane by default; give the old build first and the new one
second to compare them: their rounds take turns, old, new, old, ...):

  scan   the first start on an empty library with --scan-fonts files
         (default 500) in $XDG_DATA_HOME/fonts: the service scans them all.
         From the scan's start (its entry in fontslog, looked for every
         10 ms) until the scanner is idle (its last scan event an end, no
         face queued in fontadder.ev) and GET /fonts lists every file that
         the log does not name as refused. Also from the launch.
  burst  the same service, once quiet (no child running, under 0.05 s of
         CPU in 2 s): --burst files (default 500) copied into
         $XDG_DATA_HOME/fonts one right after the other. Until GET /fonts
         lists them all, and until the service is quiet again.
  start  a library of --start-fonts faces (default 10000) in
         --start-folders folders (default 50) of $XDG_DATA_HOME/fonts, made
         once per program by its own first run (its scan time is printed,
         one run); each round starts from a copy of that run's folders, so
         every start is alike. From the launch until a GET /fonts (asked
         again 50 ms after each answer) answers 200 with all of them, and
         until the service is quiet.

CPU seconds are the service's own (user + system, all threads) and its
children's (the scanner's orvfontadder, fc-cache: counted once they are
waited for, so only taken when none runs). fc-cache runs are counted by an
fc-cache on the service's PATH that notes each run and starts the real one.
Prints each round, then per part and program the median of the rounds with
their range, and the ratio of the last program's median to the first's.
A wait that exceeds --bound seconds (default 3600) is printed as "never".
A check by use, not a CI test: a full run takes an hour or more. Loopback
only.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_installedfonts import debian_fonts, line_count, log_entries, make_user  # noqa: E402
from bench_userdatawrites import request, service_pids  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")
TICKS = os.sysconf("SC_CLK_TCK")
# What a run of the service changes in its user's folders; the fonts stay.
STATE = ("home", "config", "cache", "runtime", os.path.join("data", ".orvane"))
QUIET_WINDOW_S = 2.0
QUIET_CPU_S = 0.05


class Timeout(Exception):
    pass


# ---- the user and its fonts

def aside(root, *parts):
    """Where the bench keeps its own files: outside every folder the service watches (a change
    beside fonts.conf would start fc-cache, and each run would note itself there)."""
    return os.path.join(root + ".bench", *parts)


def make_bench_user(root):
    env = make_user(root, [])
    # An fc-cache in front of the real one that notes each run.
    tools = aside(root, "tools")
    os.makedirs(tools, exist_ok=True)
    real = shutil.which("fc-cache")
    if not real:
        sys.exit("no fc-cache: run scripts/install-deps.sh")
    wrapper = os.path.join(tools, "fc-cache")
    with open(wrapper, "w") as out:
        out.write('#!/bin/sh\necho "$$ $*" >> "%s"\nexec "%s" "$@"\n' % (aside(root, "fc-cache.runs"), real))
    os.chmod(wrapper, 0o755)
    env["PATH"] = tools + os.pathsep + env.get("PATH", "")
    return env


def copy_fonts(available, count, folder_of, prefix):
    names = []
    for number in range(count):
        source = available[number % len(available)]
        folder = folder_of(number)
        os.makedirs(folder, exist_ok=True)
        name = "%s%05d-%s" % (prefix, number, os.path.basename(source))
        shutil.copy(source, os.path.join(folder, name))
        names.append(name)
    return names


def fc_cache_runs(root):
    return line_count(aside(root, "fc-cache.runs"))


def snapshot(root, name):
    target = aside(root, "templates", name)
    shutil.rmtree(target, ignore_errors=True)
    for part in STATE:
        source = os.path.join(root, part)
        if os.path.exists(source):
            shutil.copytree(source, os.path.join(target, part), symlinks=True)
    # The times of the folders that hold them, put back too: the service may look at them at its start.
    times = {}
    for folder in ("", "data"):
        status = os.stat(os.path.join(root, folder))
        times[folder] = (status.st_atime_ns, status.st_mtime_ns)
    with open(os.path.join(target, "times.json"), "w") as out:
        json.dump(times, out)


def restore(root, name):
    source = aside(root, "templates", name)
    for part in STATE:
        shutil.rmtree(os.path.join(root, part), ignore_errors=True)
        if os.path.exists(os.path.join(source, part)):
            shutil.copytree(os.path.join(source, part), os.path.join(root, part), symlinks=True)
    os.makedirs(os.path.join(root, "runtime"), mode=0o700, exist_ok=True)
    os.chmod(os.path.join(root, "runtime"), 0o700)
    with open(os.path.join(source, "times.json")) as saved:
        for folder, times in json.load(saved).items():
            os.utime(os.path.join(root, folder), ns=tuple(times))
    with open(aside(root, "fc-cache.runs"), "w"):
        pass


# ---- the service

def cpu_times(pid):
    """(own, children's) CPU seconds; children count once waited for."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime are fields 14 to 17 of the line, 12 to 15 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS, (int(fields[13]) + int(fields[14])) / TICKS


def children(pid):
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as listed:
                found += listed.read().split()
        except OSError:
            continue
    return found


def launch(orvane, env, root, watch_log=None):
    """Starts the service; returns (port, pid, when the log first showed a scan start or None)."""
    launcher = subprocess.Popen([orvane, "--async", "--dontStartNativeFM"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    scan_began = None
    while launcher.poll() is None:
        if watch_log and scan_began is None and any(t == 1 for t, _ in log_entries(watch_log)):
            scan_began = time.monotonic()
        time.sleep(0.01)
    output, errors = launcher.communicate()
    port = 0
    for line in output.splitlines():
        if line.startswith("Port:"):
            port = int(line.split()[1])
    if port <= 0:
        sys.exit("the service did not start: %s %s" % (output, errors))
    pids = service_pids(orvane, root)
    if len(pids) != 1:
        sys.exit("expected one service, found %s" % pids)
    return port, pids[0], scan_began


def stop(orvane, root):
    pids = service_pids(orvane, root)
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 120
    while service_pids(orvane, root):
        if time.monotonic() > deadline:
            for pid in service_pids(orvane, root):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.05)


def listed_files(port):
    try:
        status, body = request(port, "GET", "/fonts?limit=-1")
    except OSError:
        return None
    if status != 200:
        return None
    return {os.path.basename(font.get("fileName", "")) for font in json.loads(body)}


def scanner_idle(entries, folder):
    scans = [t for t, _ in entries if 1 <= t <= 5]
    return bool(scans) and scans[-1] in (2, 3) and line_count(os.path.join(folder, "fontadder.ev")) == 0


def wait_scanned(port, folder, names, bound, since_entry=0, scan_began=None):
    """Until the scanner is idle after a scan that began after log entry since_entry and GET /fonts lists
    every name the log does not name as refused. Returns (when, scan start seen, names refused)."""
    began = time.monotonic()
    asked = 0.0
    while True:
        now = time.monotonic()
        if now - began > bound:
            raise Timeout()
        entries = log_entries(folder)
        fresh = entries[since_entry:]
        if scan_began is None and any(t == 1 for t, _ in fresh):
            scan_began = now
        # Asked when the log says the scanner is done, and every 2 s whatever it says: a build
        # may store fonts without a scan entry of their own.
        if (scan_began is not None and scanner_idle(entries, folder)) or now - asked > 2.0:
            asked = now
            refused = {os.path.basename(text) for t, text in fresh if t == 7} & names
            listed = listed_files(port)
            if listed is not None and names - refused <= listed:
                return now, scan_began, len(refused)
            time.sleep(0.2)
            continue
        time.sleep(0.05)


def wait_quiet(pid, bound):
    """Until no child runs and the service used under QUIET_CPU_S in QUIET_WINDOW_S; returns when that
    quiet window began and the CPU seconds then (own, children's)."""
    began = time.monotonic()
    while time.monotonic() - began < bound:
        window = time.monotonic()
        before = cpu_times(pid)
        busy = False
        while time.monotonic() - window < QUIET_WINDOW_S:
            if children(pid):
                busy = True
                break
            time.sleep(0.05)
        if busy:
            time.sleep(0.1)
            continue
        after = cpu_times(pid)
        if sum(after) - sum(before) < QUIET_CPU_S:
            return window, before
    raise Timeout()


# ---- the parts

def scan_and_burst(orvane, root, env, scan_names, available, burst, parts, bound):
    """One first scan, then one burst, in one run of the service."""
    folder = os.path.join(root, "data", ".orvane")
    fonts = os.path.join(root, "data", "fonts")
    restore(root, "fresh")
    result = {}
    launched = time.monotonic()
    port, pid, scan_began = launch(orvane, env, root, folder)
    try:
        try:
            done, scan_began, refused = wait_scanned(port, folder, scan_names, bound, 0, scan_began)
            own, kids = cpu_times(pid)
            result["scan"] = {"scan s": done - scan_began, "launch s": done - launched, "cpu s": own,
                              "child cpu s": kids, "fc-cache": fc_cache_runs(root), "refused": refused}
        except Timeout:
            result["scan"] = None
            return result
        if "burst" not in parts:
            return result
        try:
            wait_quiet(pid, bound)
            cpu_before = cpu_times(pid)
            runs_before = fc_cache_runs(root)
            since = len(log_entries(folder))
            names = set()
            began = time.monotonic()
            for number in range(burst):
                source = available[-1 - number % len(available)]
                name = "burst-%05d-%s" % (number, os.path.basename(source))
                shutil.copy(source, os.path.join(fonts, name))
                names.add(name)
            copied = time.monotonic() - began
            listed, _, refused = wait_scanned(port, folder, names, bound, since)
            quiet, cpu_after = wait_quiet(pid, bound)
            result["burst"] = {"listed s": listed - began, "quiet s": quiet - began, "copy s": copied,
                               "cpu s": cpu_after[0] - cpu_before[0], "child cpu s": cpu_after[1] - cpu_before[1],
                               "fc-cache": fc_cache_runs(root) - runs_before, "refused": refused}
        except Timeout:
            result["burst"] = None
        return result
    finally:
        stop(orvane, root)
        # The font folder as prepared, its time too: fontconfig's caches of it stay valid.
        for name in os.listdir(fonts):
            if name.startswith("burst-"):
                os.remove(os.path.join(fonts, name))
        stamp = os.stat(aside(root, "fonts.stamp"))
        os.utime(fonts, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))


def make_library(orvane, index, root, env, names, bound):
    """The program's own first run over the large folder; its folders kept for every start."""
    restore(root, "fresh")
    folder = os.path.join(root, "data", ".orvane")
    launched = time.monotonic()
    port, pid, scan_began = launch(orvane, env, root, folder)
    try:
        done, _, refused = wait_scanned(port, folder, names, bound, 0, scan_began)
        took = done - launched
        wait_quiet(pid, bound)
        stored = (listed_files(port) or set()) & names
    finally:
        stop(orvane, root)
    snapshot(root, "library-%d" % index)
    return took, stored, refused


def start_round(orvane, index, root, env, stored, bound):
    restore(root, "library-%d" % index)
    launched = time.monotonic()
    port, pid, _ = launch(orvane, env, root)
    try:
        while True:
            if time.monotonic() - launched > bound:
                return None
            listed = listed_files(port)
            if listed is not None and stored <= listed:
                answered = time.monotonic()
                break
            time.sleep(0.05)
        quiet, (own, kids) = wait_quiet(pid, bound)
        return {"listed s": answered - launched, "quiet s": quiet - launched, "cpu s": own, "child cpu s": kids,
                "fc-cache": fc_cache_runs(root)}
    except Timeout:
        return None
    finally:
        stop(orvane, root)


# ---- output

COLUMNS = {
    "scan": ["scan s", "launch s", "cpu s", "child cpu s", "fc-cache", "refused"],
    "burst": ["listed s", "quiet s", "cpu s", "child cpu s", "fc-cache", "copy s", "refused"],
    "start": ["listed s", "quiet s", "cpu s", "child cpu s", "fc-cache"],
}


COUNTS = ("fc-cache", "refused")


def show(value, key=""):
    if key in COUNTS:
        return "%g" % value
    return "%.2f" % value if isinstance(value, float) else str(value)


def print_round(part, number, orvane, result):
    if result is None:
        print("%-6s round %d %s: never (over the bound)" % (part, number, orvane), flush=True)
        return
    print("%-6s round %d %s: %s; load %.1f" % (part, number, orvane, ", ".join(
        "%s %s" % (key, show(result[key], key)) for key in COLUMNS[part]), os.getloadavg()[0]), flush=True)


def print_summary(part, programs, results):
    print("\n%s: median of the rounds (min-max)" % part)
    medians = {}
    for orvane in programs:
        done = [r for r in results[orvane] if r is not None]
        failed = len(results[orvane]) - len(done)
        cells = []
        for key in COLUMNS[part]:
            values = [r[key] for r in done]
            if not values:
                cells.append("%s -" % key)
                continue
            medians[(orvane, key)] = statistics.median(values)
            cells.append("%s %s (%s-%s)" % (key, show(medians[(orvane, key)], key), show(min(values), key),
                                             show(max(values), key)))
        print("  %s: %s%s" % (orvane, "; ".join(cells), "; %d rounds over the bound" % failed if failed else ""))
    if len(programs) > 1:
        first, last = programs[0], programs[-1]
        ratios = []
        for key in COLUMNS[part]:
            if key in ("copy s", "refused"):  # the bench's own time; a count that stays 0 when all is well
                continue
            old, new = medians.get((first, key)), medians.get((last, key))
            if old is None or new is None:
                ratios.append("%s -" % key)
            elif old == 0:
                ratios.append("%s %s" % (key, "same" if new == 0 else "%s/0" % show(new, key)))
            else:
                ratios.append("%s %.2f" % (key, new / old))
        print("  ratio last/first: %s" % "; ".join(ratios), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--parts", default="scan,burst,start")
    parser.add_argument("--scan-fonts", type=int, default=500)
    parser.add_argument("--burst", type=int, default=500)
    parser.add_argument("--start-fonts", type=int, default=10000)
    parser.add_argument("--start-folders", type=int, default=50)
    parser.add_argument("--bound", type=float, default=3600)
    parser.add_argument("--keep", action="store_true", help="keep the temporary user folders")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in (args.orvane or [DEFAULT_ORVANE])]
    parts = args.parts.split(",")
    unknown = set(parts) - set(COLUMNS)
    if unknown:
        sys.exit("unknown parts: %s" % ", ".join(sorted(unknown)))
    available = debian_fonts()
    if not available:
        sys.exit("no Debian font files: run scripts/install-deps.sh")
    top = tempfile.mkdtemp(prefix="orv-detection-")
    roots = []
    try:
        if "scan" in parts or "burst" in parts:
            root = os.path.join(top, "scan")
            roots.append(root)
            env = make_bench_user(root)
            fonts = os.path.join(root, "data", "fonts")
            names = set(copy_fonts(available, args.scan_fonts, lambda _: fonts, "scan-"))
            subprocess.run(["fc-cache"], env=env, check=True)
            # The folder's times, put back after each burst.
            with open(aside(root, "fonts.stamp"), "w"):
                pass
            stat = os.stat(fonts)
            os.utime(aside(root, "fonts.stamp"), ns=(stat.st_atime_ns, stat.st_mtime_ns))
            snapshot(root, "fresh")
            print("scan: %d fonts; burst: %d fonts; %d rounds" % (args.scan_fonts, args.burst, args.rounds),
                  flush=True)
            results = {part: {orvane: [] for orvane in programs} for part in ("scan", "burst")}
            for number in range(1, args.rounds + 1):
                for orvane in programs:
                    result = scan_and_burst(orvane, root, env, names, available, args.burst, parts, args.bound)
                    for part in ("scan", "burst"):
                        if part in parts and part in result:
                            results[part][orvane].append(result[part])
                            print_round(part, number, orvane, result[part])
            for part in ("scan", "burst"):
                if part in parts:
                    print_summary(part, programs, results[part])

        if "start" in parts:
            root = os.path.join(top, "start")
            roots.append(root)
            env = make_bench_user(root)
            fonts = os.path.join(root, "data", "fonts")
            folders = max(1, args.start_folders)
            names = set(copy_fonts(available, args.start_fonts,
                                   lambda n: os.path.join(fonts, "f%02d" % (n % folders)), "start-"))
            subprocess.run(["fc-cache"], env=env, check=True)
            snapshot(root, "fresh")
            print("\nstart: %d fonts in %d folders; %d rounds" % (args.start_fonts, folders, args.rounds), flush=True)
            stored = {}
            for index, orvane in enumerate(programs):
                took, stored[orvane], refused = make_library(orvane, index, root, env, names, args.bound)
                print("library of %s: %d faces stored, %d refused, its first run took %.1f s" % (
                    orvane, len(stored[orvane]), refused, took), flush=True)
            results = {orvane: [] for orvane in programs}
            for number in range(1, args.rounds + 1):
                for index, orvane in enumerate(programs):
                    result = start_round(orvane, index, root, env, stored[orvane], args.bound)
                    results[orvane].append(result)
                    print_round("start", number, orvane, result)
            print_summary("start", programs, results)
    except Timeout:
        sys.exit("a library was not made within --bound seconds")
    finally:
        for root in roots:
            for orvane in programs:
                if service_pids(orvane, root):
                    stop(orvane, root)
        if args.keep:
            print("kept:", top)
        else:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()

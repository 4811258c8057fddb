#!/usr/bin/env python3
"""How soon a slow share's fonts arrive: a share of N folders of one font each, every open and read T s.

Usage: bench_sharefolders.py [--orvane PATH ...] [--folders N] [--call T] [--modes first,restart10,restart30]
                             [--rounds R] [--floor]

For each --orvane (build/bin/Orvane by default; give the old and the new
build to compare them, they run in one call in turn) and each mode, a user of
its own (check-detection.py's: temporary HOME, XDG folders, a fontconfig that
reads the user's font folder and the share) and a FUSE view
(tests/fixtures/slow_fs.py) listed by fonts.conf, holding --folders folders
(default 100) of one Debian font each, whose every open and read answers
after --call seconds (default 3):

  first      the share is slow from before the first start, which adds the
             installed fonts to a fresh library: the times until GET /fonts
             lists the first, half and all of the share's fonts
  restartK   the share's fonts in the library (read while the share was quick),
             the service stopped, a new font put in K folders (restart10,
             restart30), the share made slow, the service started again: the
             times until the first, half and all of the K new fonts are listed

Besides the times: the most processes and threads of the service's tree at
once (sampled every 0.5 s), and the calls the share received (the opens and
reads the view counted). With --floor, the same share is read once by
`fc-cache` alone (a cache folder of its own) for the time fontconfig itself
takes, with its calls counted. Rounds report medians and ranges; --folders
and --call can be made small for a quick look (say 20 and 1). Needs root (the
mounts). A benchmark run by hand, not a CI test: the full size takes an hour
or more per build and mode.
"""
import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "scripts")


def load(name, file):
    spec = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, file))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


detection = load("check_detection", "check-detection.py")
mounts = load("check_slowmounts", "check-slowmounts.py")
FONTS = mounts.FONTS


def fill(source, count, name):
    """One font in each of count folders of source; their names relative to it."""
    made = []
    for number in range(count):
        folder = os.path.join(source, "f%03d" % number)
        os.makedirs(folder, exist_ok=True)
        relative = os.path.join("f%03d" % number, "%s%03d.ttf" % (name, number))
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(source, relative))
        made.append(relative)
    return made


class Sampler:
    """The most processes and threads of the user's processes at once, every 0.5 s."""

    def __init__(self, user):
        self.user = user
        self.processes = 0
        self.threads = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopped.wait(0.5):
            found = self.user.processes()
            threads = 0
            for pid, _ in found:
                try:
                    threads += len(os.listdir("/proc/%d/task" % pid))
                except OSError:
                    pass
            self.processes = max(self.processes, len(found))
            self.threads = max(self.threads, threads)

    def stop(self):
        self.stopped.set()
        self.thread.join()


def arrivals(user, paths, bound):
    """Seconds until the first, half and all of paths are in GET /fonts (None: not within bound)."""
    began = time.monotonic()
    first = half = None
    while time.monotonic() - began < bound:
        try:
            listed = user.records()
        except Exception:  # the service still starting
            listed = {}
        count = sum(1 for path in paths if path in listed)
        now = time.monotonic() - began
        if count and first is None:
            first = now
        if count * 2 >= len(paths) and half is None:
            half = now
        if count == len(paths):
            return first, half, now
        time.sleep(1.0)
    return first, half, None


def calls(mount):
    lines = mount.log_lines()
    return sum(1 for line in lines if line.split(" ", 1)[0] in ("open", "read"))


def run_once(orvane, mode, folders, call, bound):
    scratch = tempfile.mkdtemp(prefix="orv-bench-share-")
    source, view = os.path.join(scratch, "source"), os.path.join(scratch, "share")
    os.makedirs(source)
    os.makedirs(view)
    user = detection.User(orvane, "sharefolders", extra_dirs=(view,))
    mount = None
    sampler = None
    try:
        names = fill(source, folders, "font")
        mount = mounts.SlowMount(source, view, os.path.join(scratch, "control"))
        slow = {"open": call, "read": call}
        if mode == "first":
            mount.set(slow)
            sampler = Sampler(user)
            user.start()
            paths = [os.path.join(view, name) for name in names]
        else:
            changed = int(mode[len("restart"):])
            user.start()
            everything = [os.path.join(view, name) for name in names]
            if arrivals(user, everything, bound)[2] is None:
                raise detection.Fail("the quick share's fonts did not all arrive")
            user.stop(bound=60.0)
            step = max(1, folders // changed)
            new = []
            for number in range(0, step * changed, step):
                relative = os.path.join("f%03d" % number, "new%03d.ttf" % number)
                shutil.copy(FONTS[(number + 1) % len(FONTS)], os.path.join(source, relative))
                new.append(relative)
            mount.set(slow)
            # The calls of the restart alone.
            open(mount.log, "w").close()
            sampler = Sampler(user)
            user.start()
            paths = [os.path.join(view, name) for name in new]
        times = arrivals(user, paths, bound)
        sampler.stop()
        received = calls(mount)
        user.stop(bound=60.0)
        return times, sampler.processes, sampler.threads, received
    finally:
        if sampler:
            sampler.stop()
        if mount:
            mount.close()
        user.cleanup()
        shutil.rmtree(scratch, ignore_errors=True)


def floor(folders, call):
    """One fc-cache over the same share: (seconds, calls)."""
    scratch = tempfile.mkdtemp(prefix="orv-bench-floor-")
    source, view = os.path.join(scratch, "source"), os.path.join(scratch, "share")
    os.makedirs(source)
    os.makedirs(view)
    mount = None
    try:
        fill(source, folders, "font")
        mount = mounts.SlowMount(source, view, os.path.join(scratch, "control"))
        mount.set({"open": call, "read": call})
        conf = os.path.join(scratch, "fonts.conf")
        with open(conf, "w") as out:
            out.write('<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n'
                      '</fontconfig>\n' % (view, os.path.join(scratch, "cache")))
        env = dict(os.environ, FONTCONFIG_FILE=conf)
        began = time.monotonic()
        subprocess.run(["fc-cache", view], env=env, check=True, capture_output=True)
        return time.monotonic() - began, calls(mount)
    finally:
        if mount:
            mount.close()
        shutil.rmtree(scratch, ignore_errors=True)


def summary(values):
    values = [value for value in values if value is not None]
    if not values:
        return "none"
    return "%.0f s (%.0f-%.0f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--folders", type=int, default=100)
    parser.add_argument("--call", type=float, default=3.0)
    parser.add_argument("--modes", default="first,restart10,restart30")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--bound", type=float, default=3600.0)
    parser.add_argument("--floor", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root for the FUSE mounts")
    detection.become_subreaper()
    builds = [os.path.abspath(path) for path in (args.orvane or [os.path.join(HERE, "..", "build", "bin", "Orvane")])]
    print("share of %d folders, %.1f s per open and read" % (args.folders, args.call), flush=True)
    if args.floor:
        took, received = floor(args.folders, args.call)
        print("floor: fc-cache over the share %.0f s, %d opens and reads" % (took, received), flush=True)
    for mode in args.modes.split(","):
        for orvane in builds:
            results = []
            for number in range(args.rounds):
                results.append(run_once(orvane, mode, args.folders, args.call, args.bound))
                (first, half, whole), processes, threads, received = results[-1]
                print("  %s %s round %d: first %s, half %s, all %s; at most %d processes, %d threads; %d opens and"
                      " reads" % (mode, orvane, number + 1, first and "%.0f s" % first, half and "%.0f s" % half,
                                  whole and "%.0f s" % whole, processes, threads, received), flush=True)
            print("%s %s: first %s, half %s, all %s; processes at most %d, threads at most %d; calls %s"
                  % (mode, orvane, summary([r[0][0] for r in results]), summary([r[0][1] for r in results]),
                     summary([r[0][2] for r in results]), max(r[1] for r in results), max(r[2] for r in results),
                     summary([r[3] for r in results]).replace(" s", "")), flush=True)


if __name__ == "__main__":
    main()

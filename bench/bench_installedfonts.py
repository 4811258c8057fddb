#!/usr/bin/env python3
"""Fonts a user installs while the service starts or scans: are they all in the library?

Usage: bench_installedfonts.py [--orvane PATH] [--rounds N] [--mode start|scan|both]
                               [--fonts N] [--others N] [--gap S] [--busy N] [--activations] [--similarity]

Each round makes a user of its own (temporary HOME, XDG folders, runtime
folder and a fontconfig that lists the user's font folder and a folder of
other Debian faces: --others, default 100, for --mode scan; 3 for --mode
start) and starts the real
service (build/bin/Orvane --async --dontStartNativeFM). Then it copies
--fonts Debian font files (default 60), one after the other with a pause of
0 to --gap seconds (default 0.1) between them, into the user's font folder
($XDG_DATA_HOME/fonts):
  start: 0 to 5 s (random) after the start of a finished library (the
         service ran once before and scanned 3 other faces);
  scan:  as soon as the service has begun its first scan, of the others.
It waits until the scanner is idle (its last scan event in fontslog is an
end, no face is queued in fontadder.ev and the service's font count stays
put for 3 s), at most 180 s, and counts:
  missing   copied files that GET /fonts does not list and fontslog does not
            name as refused (type 7);
  unended   scan starts (type 1) without their end (2 or 3) after them;
  queued    faces left in fontadder.ev; remembered: files in newfonts.ev.
--busy N runs N busy loops beside the rounds; --activations and
--similarity run a client that activates and deactivates library fonts, or
asks for similar fonts, throughout. Prints one line per round and the sums;
exits 1 when any round lost a font, left a scan unended or faces queued.
A check by use, not a CI test: a round takes 10 to 60 s. Loopback only.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_userdatawrites import request, service_pids, start, stop  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")
FONT_ROOTS = ["/usr/share/fonts/truetype", "/usr/share/fonts/opentype"]


def debian_fonts():
    files = []
    for root in FONT_ROOTS:
        for folder, _, names in os.walk(root):
            files += [os.path.join(folder, n) for n in names if n.lower().endswith((".ttf", ".otf"))]
    # One file per name: the copies share one folder. Names that differ in
    # letter case alone are left out: the library takes them for one file.
    by_name = {}
    for path in sorted(files):
        by_name.setdefault(os.path.basename(path).lower(), []).append(path)
    return sorted(paths[0] for paths in by_name.values() if len({os.path.basename(p) for p in paths}) == 1)


def make_user(root, others, extra_dirs=()):
    for name in ("home", "data/fonts", "config", "cache", "others"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    for path in others:
        shutil.copy(path, os.path.join(root, "others"))
    dirs = [os.path.join(root, "data", "fonts")] + ([os.path.join(root, "others")] if others else [])
    dirs += list(extra_dirs)
    conf = os.path.join(root, "fonts.conf")
    with open(conf, "w") as out:
        out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n')
        for folder in dirs:
            out.write("  <dir>%s</dir>\n" % folder)
        out.write("  <cachedir>%s</cachedir>\n</fontconfig>\n" % os.path.join(root, "cache", "fontconfig"))
    env = dict(os.environ)
    env.update(HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_RUNTIME_DIR=runtime, FONTCONFIG_FILE=conf, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def log_entries(folder):
    try:
        with open(os.path.join(folder, "fontslog"), encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError:
        return []
    entries = []
    for line in lines:
        parts = line.split("||||")
        if len(parts) >= 2 and parts[1].strip().isdigit():
            entries.append((int(parts[1]), parts[2] if len(parts) > 2 else ""))
    return entries


def line_count(path):
    try:
        with open(path) as f:
            return sum(1 for line in f if line.strip())
    except OSError:
        return 0


def library_files(port):
    status, body = request(port, "GET", "/fonts?limit=-1")
    if status != 200:
        return None
    return {os.path.basename(font.get("fileName", "")) for font in json.loads(body)}


def idle(folder):
    scans = [t for t, _ in log_entries(folder) if 1 <= t <= 5]
    return bool(scans) and scans[-1] in (2, 3) and line_count(os.path.join(folder, "fontadder.ev")) == 0


def clients(port, stop_event, activations, similarity):
    def ids():
        status, body = request(port, "GET", "/fonts?limit=-1")
        return [f["id"] for f in json.loads(body)] if status == 200 else []

    def activate():
        while not stop_event.is_set():
            known = ids()
            for font_id in known[:6]:
                for kind in (1, 0):
                    try:
                        request(port, "POST", "/fonts/activity_change?id=%d" % font_id, {"activityType": kind})
                    except OSError:
                        pass
            stop_event.wait(0.05)

    def similar():
        while not stop_event.is_set():
            known = ids()
            if known:
                try:
                    request(port, "GET", "/fonts?sort_method=similarity&base_font=%d&limit=10" % known[0])
                except OSError:
                    pass
            stop_event.wait(0.05)

    threads = []
    if activations:
        threads.append(threading.Thread(target=activate, daemon=True))
    if similarity:
        threads.append(threading.Thread(target=similar, daemon=True))
    for thread in threads:
        thread.start()
    return threads


def one_round(orvane, mode, fonts, others, extras, gap):
    root = tempfile.mkdtemp(prefix="orv-installed-")
    try:
        env = make_user(root, others)
        folder = os.path.join(root, "data", ".orvane")
        if mode == "start":
            # A finished library: the first run scanned the others.
            start(orvane, env)
            deadline = time.monotonic() + 120
            while not idle(folder) and time.monotonic() < deadline:
                time.sleep(0.2)
            stop(orvane, root)
        port = start(orvane, env)
        stop_event = threading.Event()
        threads = clients(port, stop_event, *extras)
        if mode == "start":
            time.sleep(random.uniform(0, 5))
        else:
            deadline = time.monotonic() + 60
            while not any(t == 1 for t, _ in log_entries(folder)) and time.monotonic() < deadline:
                time.sleep(0.05)
        target = os.path.join(root, "data", "fonts")
        for path in fonts:
            shutil.copy(path, target)
            time.sleep(random.uniform(0, gap))
        names = {os.path.basename(p) for p in fonts}

        deadline = time.monotonic() + 180
        count, steady = None, time.monotonic()
        while time.monotonic() < deadline:
            files = library_files(port) or set()
            if len(files) != count:
                count, steady = len(files), time.monotonic()
            if idle(folder) and time.monotonic() - steady >= 3:
                break
            time.sleep(0.5)
        stop_event.set()
        for thread in threads:
            thread.join(timeout=130)
        files = library_files(port) or set()
        entries = log_entries(folder)
        refused = {os.path.basename(text) for t, text in entries if t == 7}
        missing = sorted(names - files - refused)
        opened = 0
        unended = 0
        for t, _ in entries:
            if t == 1:
                opened += 1
            elif t in (2, 3) and opened:
                opened -= 1
        unended = opened
        queued = line_count(os.path.join(folder, "fontadder.ev")) // 2
        remembered = line_count(os.path.join(folder, "newfonts.ev"))
        ended = stop(orvane, root) >= 0
        return {"missing": missing, "refused": len(names & refused), "unended": unended, "queued": queued,
                "remembered": remembered, "stopped": ended, "stored": len(names & files)}
    finally:
        if not service_pids(orvane, root):
            shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--mode", choices=["start", "scan", "both"], default="both")
    parser.add_argument("--fonts", type=int, default=60)
    parser.add_argument("--others", type=int, default=100)
    parser.add_argument("--gap", type=float, default=0.1)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--activations", action="store_true")
    parser.add_argument("--similarity", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    random.seed(args.seed)
    available = debian_fonts()
    if len(available) < args.fonts + args.others:
        sys.exit("only %d Debian font files: run scripts/install-deps.sh" % len(available))
    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.busy)]
    failed = 0
    totals = {}
    try:
        modes = ["start", "scan"] if args.mode == "both" else [args.mode]
        for mode in modes:
            sums = {"missing": 0, "unended": 0, "queued": 0, "remembered": 0, "bad": 0}
            for number in range(args.rounds):
                chosen = random.sample(available, args.fonts + (args.others if mode == "scan" else 3))
                result = one_round(args.orvane, mode, chosen[:args.fonts], chosen[args.fonts:],
                                   (args.activations, args.similarity), args.gap)
                bad = result["missing"] or result["unended"] or result["queued"] or not result["stopped"]
                failed += bool(bad)
                sums["bad"] += bool(bad)
                for key in ("unended", "queued", "remembered"):
                    sums[key] += result[key]
                sums["missing"] += len(result["missing"])
                print("%s round %d: stored %d, refused %d, missing %d %s, unended %d, queued %d, remembered %d%s, "
                      "load %.1f" % (mode, number + 1, result["stored"], result["refused"], len(result["missing"]),
                                     result["missing"][:4], result["unended"], result["queued"],
                                     result["remembered"], "" if result["stopped"] else ", did not stop",
                                     os.getloadavg()[0]), flush=True)
            totals[mode] = sums
            print("%s: %d of %d rounds lost something; %d missing, %d unended, %d queued" % (
                mode, sums["bad"], args.rounds, sums["missing"], sums["unended"], sums["queued"]), flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

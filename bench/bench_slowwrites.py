#!/usr/bin/env python3
"""Fonts written slowly into folders fontconfig reads: do they reach the library and fc-list?

Usage: bench_slowwrites.py [--orvane PATH] [--mode parts|half|batches|dotfonts|all] [--rounds N]

Makes a user of its own (temporary HOME, XDG folders, runtime folder and a
fontconfig that reads $XDG_DATA_HOME/fonts and ~/.fonts), with a library of
one face, and starts the real service (Orvane --async --dontStartNativeFM).
Then, per mode, into $XDG_DATA_HOME/fonts unless told otherwise:
  parts:    one Debian font per round, made empty and written in 4 parts
            0.5 s apart (default 20 rounds);
  half:     one font per round, half of it and the rest 2 s later (20);
  batches:  50 fonts per round written 10 at a time, each in 8 pieces 0.2 s
            apart (5 rounds);
  dotfonts: 10 fonts per round copied into ~/.fonts, which the first round
            makes (5 rounds).
A font counts as arrived once GET /fonts and `fc-list : file` both list its
file; the time is taken from when the file had been left alone for 1 s
(its last write and a second). The time until fc-list alone lists it is
told too: the rest is the scanner's analysis. Prints per round how many
arrived within 10 s of that and within 60 s, and the longest wait; exits 1
when a font did not arrive within 60 s. A check by use, not a CI test. Loopback only.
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
from bench_installedfonts import debian_fonts, log_entries  # noqa: E402
from bench_installedfonts import make_user as make_fontconfig_user  # noqa: E402
from bench_userdatawrites import request, service_pids, start, stop  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")
SETTLE = 1.0


def make_user(root, orvane, face):
    env = make_fontconfig_user(root, [], ["~/.fonts"])
    os.makedirs(os.path.join(root, "data", ".orvane"), exist_ok=True)
    # A library of one face: the first start does not scan what is installed.
    adder = os.path.join(os.path.dirname(os.path.abspath(orvane)), "orvfontadder")
    database = os.path.join(root, "data", ".orvane", "vez.db")
    subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
    subprocess.run([adder, "-d", database, "-i", face, "--useReducedCharset"], check=True, capture_output=True)
    return env


def write_slowly(source, target, pieces, pause, settled):
    with open(source, "rb") as f:
        data = f.read()
    size = (len(data) + pieces - 1) // pieces
    with open(target, "wb") as out:
        out.flush()
        for i in range(pieces):
            time.sleep(pause)
            out.write(data[i * size:(i + 1) * size])
            out.flush()
    settled[target] = time.monotonic() + SETTLE


def listed(port, env):
    status, body = request(port, "GET", "/fonts?limit=-1")
    library = {font.get("fileName", "") for font in json.loads(body)} if status == 200 else set()
    output = subprocess.run(["fc-list", ":", "file"], env=env, capture_output=True, text=True).stdout
    fc = {line.strip().rstrip(":") for line in output.splitlines()}
    return library, fc


def wait_for(port, env, settled, limit=60.0):
    """Seconds from settling to arrival per file, in fc-list and in both
    fc-list and the library; None for one that never came."""
    listed_at = {}
    arrived = {}
    deadline = max(settled.values()) + limit
    while len(arrived) < len(settled) and time.monotonic() < deadline:
        library, fc = listed(port, env)
        now = time.monotonic()
        for path, at in settled.items():
            if path not in listed_at and path in fc:
                listed_at[path] = max(0.0, now - at)
            if path not in arrived and path in library and path in fc:
                arrived[path] = max(0.0, now - at)
        time.sleep(0.25)
    return {path: arrived.get(path) for path in settled}, {path: listed_at.get(path) for path in settled}


def run_mode(mode, rounds, orvane, fonts):
    root = tempfile.mkdtemp(prefix="orv-slow-")
    lost = 0
    try:
        env = make_user(root, orvane, fonts[0])
        port = start(orvane, env)
        used = 1
        folder = os.path.join(root, "data", "fonts")
        for number in range(rounds):
            settled = {}
            if mode in ("parts", "half"):
                source = fonts[used]
                used += 1
                target = os.path.join(folder, "%s-%d-%s" % (mode, number, os.path.basename(source)))
                if mode == "parts":
                    write_slowly(source, target, 4, 0.5, settled)
                else:
                    with open(source, "rb") as f:
                        data = f.read()
                    with open(target, "wb") as out:
                        out.write(data[:len(data) // 2])
                        out.flush()
                        time.sleep(2.0)
                        out.write(data[len(data) // 2:])
                    settled[target] = time.monotonic() + SETTLE
            elif mode == "batches":
                for batch in range(5):
                    threads = []
                    for index in range(10):
                        source = fonts[used]
                        used += 1
                        target = os.path.join(folder, "batch-%d-%d-%s" % (number, batch, os.path.basename(source)))
                        threads.append(threading.Thread(target=write_slowly,
                                                        args=(source, target, 8, 0.2, settled)))
                    for thread in threads:
                        thread.start()
                    for thread in threads:
                        thread.join()
            else:
                dot = os.path.join(root, "home", ".fonts")
                os.makedirs(dot, exist_ok=True)
                for index in range(10):
                    source = fonts[used]
                    used += 1
                    target = os.path.join(dot, "dot-%d-%s" % (number, os.path.basename(source)))
                    shutil.copy(source, target)
                    settled[target] = time.monotonic() + SETTLE
            result, fc_result = wait_for(port, env, settled)
            fc_waits = [w for w in fc_result.values() if w is not None]
            # Fonts the scanner refuses (logged as type 7) never reach the library.
            refused = {text for kind, text in log_entries(os.path.join(root, "data", ".orvane")) if kind == 7}
            result = {path: wait for path, wait in result.items()
                      if wait is not None or not any(os.path.basename(path) in text for text in refused)}
            waits = [w for w in result.values() if w is not None]
            within = sum(1 for w in waits if w <= 10.0)
            lost += len(result) - len(waits)
            print("%s round %d: %d of %d within 10 s, %d within 60 s, longest %.1f s, %d refused; in fc-list: "
                  "%d within 10 s, longest %.1f s; load %.1f" % (
                      mode, number + 1, within, len(result), len(waits), max(waits) if waits else float("nan"),
                      len(settled) - len(result), sum(1 for w in fc_waits if w <= 10.0),
                      max(fc_waits) if fc_waits else float("nan"), os.getloadavg()[0]), flush=True)
        stop(orvane, root)
    finally:
        for pid in service_pids(orvane, root):
            os.kill(pid, 9)
        shutil.rmtree(root, ignore_errors=True)
    return lost


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--mode", choices=["parts", "half", "batches", "dotfonts", "all"], default="all")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    random.seed(args.seed)
    fonts = debian_fonts()
    random.shuffle(fonts)
    defaults = {"parts": 20, "half": 20, "batches": 5, "dotfonts": 5}
    modes = list(defaults) if args.mode == "all" else [args.mode]
    lost = 0
    for mode in modes:
        lost += run_mode(mode, args.rounds or defaults[mode], args.orvane, fonts)
    sys.exit(1 if lost else 0)


if __name__ == "__main__":
    main()

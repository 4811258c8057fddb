#!/usr/bin/env python3
"""Start-up time of the Orvane program: from the launcher's start until it
prints "Port:", with a library of N fonts in a fresh per-user folder (the
service is stopped between runs). Prints the median of several runs.

With --entries N, the user's font folder also holds N small files in 50
subfolders, which the start walks as it walks any local font folder (they
are no fonts, so no scan follows a run).

usage: bench_startup.py [--bin build/bin] [--fonts 10000] [--runs 7] [--entries N]"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_extractfeatures import faces, grow, hex_path  # noqa: E402


def service_pid(folder):
    try:
        with open(os.path.join(folder, "service.lock")) as lock:
            return int(lock.readline())
    except (OSError, ValueError):
        return 0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--entries", type=int, default=0)
    options = parser.parse_args()
    program = os.path.join(options.bin, "Orvane")
    adder = os.path.join(options.bin, "orvfontadder")

    work = tempfile.mkdtemp(prefix="orvstartup-")
    try:
        home = os.path.join(work, "home")
        folder = os.path.join(home, ".local", "share", ".orvane")
        run = os.path.join(work, "run")
        os.makedirs(folder)
        os.makedirs(run, mode=0o700)
        database = os.path.join(folder, "vez.db")
        subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
        for face in faces():
            subprocess.run([adder, "-d", database, "-i", hex_path(face), "--useReducedCharset"], capture_output=True)
        rows, _ = grow(database, options.fonts)
        fonts = os.path.join(home, ".local", "share", "fonts")
        for n in range(options.entries):
            sub = os.path.join(fonts, "f%02d" % (n % 50))
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, "entry%05d.txt" % n), "w") as entry:
                entry.write("not a font\n")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        samples = []
        for _ in range(options.runs):
            begin = time.monotonic()
            out = subprocess.run([program, "--async"], env=env, capture_output=True, text=True).stdout
            samples.append(time.monotonic() - begin)
            if not out.startswith("Port: ") or out.strip() == "Port: 0":
                print("unexpected launcher output:", repr(out))
                return 1
            pid = service_pid(folder)
            if pid:
                os.kill(pid, signal.SIGTERM)
                for _ in range(400):
                    try:
                        os.kill(pid, 0)
                    except OSError:
                        break
                    time.sleep(0.05)
        print(f"library of {rows} fonts: launcher start to \"Port:\" median {statistics.median(samples) * 1000:.0f} ms "
              f"(min {min(samples) * 1000:.0f}, max {max(samples) * 1000:.0f}, {options.runs} runs)")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

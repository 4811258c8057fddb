#!/usr/bin/env python3
"""Runs orvfontadder on damaged copies of installed fonts.

Usage: damaged_fonts.py [PROGRAM] [--keep FOLDER] [--full] [--jobs N]

Each copy is cut short, has bytes of one table or of the table directory
changed, or has a table zeroed. Every run must end within 10 seconds with
either exit code 0, "Success" on standard error and one frame on standard
output, or exit code 1 and "Scanning failed!\\n". Prints a summary and the
inputs that broke the rule (kept in FOLDER when given). Exit code 1 when any
did. Runs N programs at once (default 2): each run also spreads its own work
over all cores, so more at once measure the machine's load, not the program.
Not part of the tests: it takes a few minutes.
"""
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Italic.ttf",
    "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
]
FRAME = re.compile(rb"\A(Error!)?\|:{15}\|(\d+)\|([A-Za-z0-9+/]*={0,2})\Z")
TIMEOUT = 10


def tables(data):
    count = struct.unpack(">H", data[4:6])[0]
    result = []
    for i in range(count):
        at = 12 + 16 * i
        tag, _, offset, length = struct.unpack(">4sIII", data[at:at + 16])
        result.append((tag.decode("latin-1"), at, offset, length))
    return result


def variants(path):
    data = open(path, "rb").read()
    name = os.path.basename(path).rsplit(".", 1)[0]
    rng = random.Random(name)
    for permille in (0, 1, 5, 20, 50, 100, 200, 300, 500, 700, 900, 990, 999):
        yield f"{name}-cut{permille}", data[:len(data) * permille // 1000]
    directory = tables(data)
    for tag, record, offset, length in directory:
        for seed in range(3):
            copy = bytearray(data)
            for _ in range(max(4, length // 100 * (seed + 1))):
                at = offset + rng.randrange(max(1, length))
                if at < len(copy):
                    copy[at] ^= rng.randrange(1, 256)
            yield f"{name}-{tag.strip().replace('/', '_')}-flip{seed}", bytes(copy)
        copy = bytearray(data)
        copy[offset:offset + length] = bytes(min(length, max(0, len(data) - offset)))
        yield f"{name}-{tag.strip().replace('/', '_')}-zero", bytes(copy)
    for seed in range(4):
        copy = bytearray(data)
        tag, record, offset, length = rng.choice(directory)
        field = record + rng.choice((8, 12))
        copy[field:field + 4] = struct.pack(">I", rng.choice((0, 0xFFFFFFFF, len(data) - 2, length * 64)))
        yield f"{name}-directory{seed}", bytes(copy)


def check(program, path, extra):
    start = time.monotonic()
    try:
        done = subprocess.run([program, "-i", path, "-d", "stdout"] + extra,
                              capture_output=True, timeout=TIMEOUT, env=environment())
    except subprocess.TimeoutExpired:
        return "timeout", TIMEOUT
    seconds = time.monotonic() - start
    if done.returncode == 0 and done.stderr == b"Success":
        match = FRAME.match(done.stdout)
        if match and int(match.group(2)) == len(match.group(3)):
            return "success", seconds
        return "bad record", seconds
    if done.returncode == 1 and done.stderr == b"Scanning failed!\n" and not done.stdout:
        return "failed", seconds
    return f"exit {done.returncode} stderr {done.stderr[-80:]!r}", seconds


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    jobs_at_once = 2
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs_at_once = int(args[i + 1])
        del args[i:i + 2]
    extra = [] if "--full" in args else ["--useReducedCharset"]
    args = [a for a in args if a != "--full"]
    here = os.path.dirname(os.path.abspath(__file__))
    program = args[0] if args else os.path.join(here, "..", "build", "bin", "orvfontadder")

    folder = tempfile.mkdtemp(prefix="orv-damaged-")
    jobs = []
    for font in FONTS:
        if not os.path.exists(font):
            continue
        for name, data in variants(font):
            path = os.path.join(folder, name + os.path.splitext(font)[1])
            with open(path, "wb") as f:
                f.write(data)
            jobs.append(path)

    outcomes = {}
    bad = []
    slowest = 0.0
    with concurrent.futures.ThreadPoolExecutor(jobs_at_once) as pool:
        for path, (outcome, seconds) in zip(jobs, pool.map(lambda p: check(program, p, extra), jobs)):
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            slowest = max(slowest, seconds)
            if outcome not in ("success", "failed"):
                bad.append((path, outcome))
    print(f"{len(jobs)} damaged fonts: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    print(f"slowest run {slowest:.2f} s")
    for path, outcome in bad:
        print(f"BROKE THE RULE: {os.path.basename(path)}: {outcome}")
        if keep:
            os.makedirs(keep, exist_ok=True)
            shutil.copy(path, keep)
    shutil.rmtree(folder)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""What the idle service costs beside a share, for each build named, side by side in one run.

Usage: bench_idleshare.py --orvane OLD --orvane NEW [--fonts N] [--settle S] [--idle S] [--rounds N]

For each build, a user of its own (temporary HOME, XDG folders, runtime folder
and a fontconfig that reads the user's font folder and a share) with a FUSE
share (tests/fixtures/slow_fs.py, answering at once) listed in fonts.conf,
holding --fonts (default 20) copies of Debian fonts. The builds' services
(Orvane --async --dontStartNativeFM, a library of one face) start together,
are left --settle seconds (default 60) to take the share in, and are then
measured idle, together, for --idle seconds (default 120): CPU seconds and
wake-ups as bench_idlewatches.py counts them (the service, the children it
reaped and its helpers, the share's worker among them). Prints each round and the
medians, with each build's ratio to the first. Needs root (the mounts). A
check by use, not a CI test. Loopback only.
"""
import argparse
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
from bench_idlewatches import cpu_seconds, wakeups, woken_since  # noqa: E402
from bench_installedfonts import debian_fonts, make_user  # noqa: E402
from bench_userdatawrites import service_pids  # noqa: E402

SOURCE = os.path.dirname(HERE)


def mounted(point):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == point for line in mounts)


class Service:
    def __init__(self, orvane, fonts):
        self.orvane = os.path.realpath(orvane)
        self.root = tempfile.mkdtemp(prefix="orv-idleshare-")
        self.source = os.path.join(self.root, "share-source")
        self.share = os.path.join(self.root, "share")
        os.makedirs(self.source)
        os.makedirs(self.share)
        for index, font in enumerate(fonts):
            shutil.copy(font, os.path.join(self.source, "font%03d%s" % (index, os.path.splitext(font)[1])))
        control = os.path.join(self.root, "control")
        with open(control, "w") as out:
            out.write("{}")
        # The system's Python, which has the FUSE binding.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        self.fuse = subprocess.Popen([python, os.path.join(SOURCE, "tests/fixtures/slow_fs.py"), self.source,
                                      self.share, control], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not mounted(self.share):
            if time.monotonic() > deadline:
                raise RuntimeError("the share could not be mounted")
            time.sleep(0.1)
        self.env = make_user(self.root, [], extra_dirs=[self.share])
        adder = os.path.join(os.path.dirname(self.orvane), "orvfontadder")
        library = os.path.join(self.root, "data", ".orvane")
        os.makedirs(library, exist_ok=True)
        subprocess.run([adder, "--createDatabase", "-d", os.path.join(library, "vez.db")], check=True,
                       capture_output=True, env=self.env)
        subprocess.run([adder, "-d", os.path.join(library, "vez.db"), "-i", fonts[0], "--useReducedCharset"],
                       check=True, capture_output=True, env=self.env)
        subprocess.run(["fc-cache"], env=self.env, capture_output=True)
        output = subprocess.run([self.orvane, "--async", "--dontStartNativeFM"], env=self.env, capture_output=True,
                                text=True, timeout=300)
        if "Port: 0" in output.stdout or "Port:" not in output.stdout:
            raise RuntimeError("the service did not start: %s %s" % (output.stdout, output.stderr))
        self.pid = service_pids(self.orvane, self.root)[0]

    def stop(self):
        for pid in service_pids(self.orvane, self.root):
            os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 60
        while service_pids(self.orvane, self.root) and time.monotonic() < deadline:
            time.sleep(0.2)
        subprocess.run(["umount", "-l", self.share], capture_output=True)
        self.fuse.kill()
        self.fuse.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append", required=True)
    parser.add_argument("--fonts", type=int, default=20)
    parser.add_argument("--settle", type=float, default=60)
    parser.add_argument("--idle", type=float, default=120)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root for the FUSE mounts")
    fonts = debian_fonts()[:args.fonts]
    results = {build: {"cpu": [], "wakeups": []} for build in args.orvane}
    for round_number in range(1, args.rounds + 1):
        services = [Service(build, fonts) for build in args.orvane]
        try:
            time.sleep(args.settle)
            before = [(cpu_seconds(service.pid), wakeups(service.pid)) for service in services]
            time.sleep(args.idle)
            for build, service, (cpu, woken) in zip(args.orvane, services, before):
                after = wakeups(service.pid)
                spent = cpu_seconds(service.pid) - cpu
                switches = woken_since(woken, after)
                results[build]["cpu"].append(spent)
                results[build]["wakeups"].append(switches)
                print("round %d %s: %.2f CPU s, %d wake-ups in %.0f s idle" % (
                    round_number, build, spent, switches, args.idle), flush=True)
        finally:
            for service in services:
                service.stop()
    first = args.orvane[0]
    for build in args.orvane:
        cpu = statistics.median(results[build]["cpu"])
        woken = statistics.median(results[build]["wakeups"])
        base_cpu = statistics.median(results[first]["cpu"]) or 1e-9
        base_woken = statistics.median(results[first]["wakeups"]) or 1
        print("%s: median %.2f CPU s (range %.2f-%.2f, %.2fx), %d wake-ups (range %d-%d, %.2fx)" % (
            build, cpu, min(results[build]["cpu"]), max(results[build]["cpu"]), cpu / base_cpu, woken,
            min(results[build]["wakeups"]), max(results[build]["wakeups"]), woken / base_woken))


if __name__ == "__main__":
    main()

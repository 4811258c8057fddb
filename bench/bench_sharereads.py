#!/usr/bin/env python3
"""Reads of a font on a share over the local HTTP service: the median time
of GET /characters/<id>, /text-previews and /character-previews for a font
on a FUSE share that answers at once (tests/fixtures/slow_fs.py with no
waits), and of the same requests for a local font, for each build named, in
one run: the builds' services run side by side and the requests go to them
in turns, so that the machine's load weighs on them alike; each route's
median over the rounds is printed with its ratio to the first build's. The
service's children and threads are counted while the requests run, and
their peaks printed.

usage: bench_sharereads.py BUILD_DIR [BUILD_DIR...] [--requests 40] [--rounds 2]"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_fontsjson import fetch, free_port  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
LOCAL = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
TEXT = urllib.parse.quote("Hamburgefonstiv")
ROUTES = {
    "characters": "/characters/%d",
    "text-previews": "/text-previews?fontId=%d&text=" + TEXT + "&imageHeight=64",
    "character-previews": "/character-previews?fontId=%d&character=65&pixelSize=64",
}


def mounted(point):
    with open("/proc/mounts") as mounts:
        return any(line.split()[1] == point for line in mounts)


def children_and_threads(pid):
    """The service's descendants (the reader children among them) and its
    threads, now."""
    threads = len(os.listdir("/proc/%d/task" % pid))
    children = 0
    pending = [pid]
    while pending:
        parent = pending.pop()
        try:
            for task in os.listdir("/proc/%d/task" % parent):
                with open("/proc/%d/task/%s/children" % (parent, task)) as f:
                    found = [int(p) for p in f.read().split()]
                children += len(found)
                pending.extend(found)
        except OSError:
            pass
    return children, threads


class Service:
    def __init__(self, build, work, share, local):
        self.root = tempfile.mkdtemp(dir=work)
        home = os.path.join(self.root, "home")
        for folder in ("home/.local/share/.orvane", "run", "cache", "config"):
            os.makedirs(os.path.join(self.root, folder))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        conf = os.path.join(self.root, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig>\n  <dir>%s</dir>\n  <dir>%s</dir>\n'
                    '  <cachedir>%s/cache</cachedir>\n</fontconfig>\n' % (local, share, self.root))
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share",
                        XDG_RUNTIME_DIR=self.root + "/run", XDG_CONFIG_HOME=self.root + "/config",
                        XDG_CACHE_HOME=self.root + "/cache", FONTCONFIG_FILE=conf, QT_QPA_PLATFORM="offscreen")
        self.env.pop("DISPLAY", None)
        subprocess.run(["fc-cache"], env=self.env, check=False, capture_output=True)
        port_file = os.path.join(self.root, "port")
        self.process = subprocess.Popen([os.path.join(build, "bin", "Orvane"), "--outfile", port_file],
                                        env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 300
        while not (os.path.exists(port_file) and os.path.getsize(port_file) > 0):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the service of %s did not start" % build)
            time.sleep(0.1)
        with open(port_file) as f:
            self.port = int(f.read().split()[-1])

    def font_ids(self, share_path, local_path):
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            _, status, body = fetch(self.port, "/fonts")
            if status == 200:
                ids = {font["fileName"]: font["id"] for font in json.loads(body)}
                if share_path in ids and local_path in ids:
                    return ids[share_path], ids[local_path]
            time.sleep(0.5)
        raise RuntimeError("the fonts never came into the library")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def measure(services, ids, requests):
    """The median time of each route for each service, the requests sent to
    the services in turn (A B A B ...), so that a drift of the machine's
    speed weighs on them alike; and each service's peak of children and
    threads meanwhile."""
    peaks = {service: [0, 0] for service in services}
    done = threading.Event()

    def sample():
        while not done.is_set():
            for service in services:
                counts = children_and_threads(service.process.pid)
                peaks[service][0] = max(peaks[service][0], counts[0])
                peaks[service][1] = max(peaks[service][1], counts[1])
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    medians = {service: {} for service in services}
    try:
        for name, route in ROUTES.items():
            targets = {service: route % ids[service] for service in services}
            times = {service: [] for service in services}
            for service in services:
                fetch(service.port, targets[service])  # the first read, not timed
            for _ in range(requests):
                for service in services:
                    elapsed, status, _ = fetch(service.port, targets[service])
                    if status != 200:
                        raise RuntimeError("%s answered %d" % (targets[service], status))
                    times[service].append(elapsed * 1000)
            for service in services:
                medians[service][name] = statistics.median(times[service])
    finally:
        done.set()
        sampler.join()
    return medians, peaks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--requests", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="bench-sharereads-")
    source = os.path.join(work, "source")
    share = os.path.join(work, "share")
    local = os.path.join(work, "local")
    for folder in (source, share, local):
        os.makedirs(folder)
    shutil.copy(FONT, os.path.join(source, "shared.ttf"))
    shutil.copy(LOCAL, os.path.join(local, "local.ttf"))
    control = os.path.join(work, "control")
    with open(control, "w") as f:
        f.write("{}")
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    fuse = subprocess.Popen([python, os.path.join(SOURCE, "tests/fixtures/slow_fs.py"), source, share,
                             control])
    try:
        while not mounted(share):
            if fuse.poll() is not None:
                raise RuntimeError("the share could not be mounted")
            time.sleep(0.05)
        # build -> where -> route -> the medians of the rounds
        results = {build: {"share": {}, "local": {}} for build in args.builds}
        peaks = {build: [0, 0] for build in args.builds}
        for _ in range(args.rounds):
            services = []
            try:
                # All the builds' services run at once; each reads the
                # same two files.
                for build in args.builds:
                    services.append(Service(build, work, share, local))
                share_ids, local_ids = {}, {}
                for service in services:
                    share_ids[service], local_ids[service] = service.font_ids(
                        os.path.join(share, "shared.ttf"), os.path.join(local, "local.ttf"))
                for where, ids in (("share", share_ids), ("local", local_ids)):
                    medians, seen = measure(services, ids, args.requests)
                    for build, service in zip(args.builds, services):
                        for name, median in medians[service].items():
                            results[build][where].setdefault(name, []).append(median)
                        peaks[build] = [max(a, b) for a, b in zip(peaks[build], seen[service])]
            finally:
                for service in services:
                    service.stop()
        first = args.builds[0]
        for build in args.builds:
            parts = []
            for where in ("share", "local"):
                for name, rounds in results[build][where].items():
                    median = statistics.median(rounds)
                    ratio = median / statistics.median(results[first][where][name])
                    parts.append("%s %s %.2f ms (%.2fx)" % (where, name, median, ratio))
            print("%s: %s | peak children %d, threads %d" % (build, ", ".join(parts), peaks[build][0],
                                                              peaks[build][1]))
    finally:
        subprocess.run(["umount", "-l", share], check=False)
        fuse.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reads of a font on a share over the local HTTP service: the median time
of GET /characters/<id>, /text-previews and /character-previews for a font
on a FUSE share that answers at once (tests/fixtures/slow_fs.py with no
waits), and of the same requests for a local font, for each build named, in
one run and in turns, so that the machine's load weighs on them alike. The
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


def measure(service, font_id, requests):
    peaks = [0, 0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            counts = children_and_threads(service.process.pid)
            peaks[0] = max(peaks[0], counts[0])
            peaks[1] = max(peaks[1], counts[1])
            time.sleep(0.005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    medians = {}
    for name, route in ROUTES.items():
        target = route % font_id
        fetch(service.port, target)  # the first read, not timed
        times = []
        for _ in range(requests):
            elapsed, status, _ = fetch(service.port, target)
            if status != 200:
                raise RuntimeError("%s answered %d" % (target, status))
            times.append(elapsed * 1000)
        medians[name] = statistics.median(times)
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
        results = {build: [] for build in args.builds}
        for _ in range(args.rounds):
            for build in args.builds:
                service = Service(build, work, share, local)
                try:
                    share_id, local_id = service.font_ids(os.path.join(share, "shared.ttf"),
                                                          os.path.join(local, "local.ttf"))
                    on_share, peaks = measure(service, share_id, args.requests)
                    here, _ = measure(service, local_id, args.requests)
                    results[build].append((on_share, here, peaks))
                finally:
                    service.stop()
        for build, rounds in results.items():
            for on_share, here, peaks in rounds:
                print("%s: share %s | local %s | peak children %d, threads %d"
                      % (build, ", ".join("%s %.1f ms" % item for item in on_share.items()),
                         ", ".join("%s %.1f ms" % item for item in here.items()), peaks[0], peaks[1]))
    finally:
        subprocess.run(["umount", "-l", share], check=False)
        fuse.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

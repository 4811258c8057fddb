#!/usr/bin/env python3
"""What the idle service costs on a large font library, with folder watches to spare and without.

Usage: bench_idlewatches.py [--orvane PATH ...] [--fonts N] [--folders N] [--idle S] [--modes watches,none]

Makes a user of its own (temporary HOME, XDG folders, runtime folder and a
fontconfig that reads only the user's font folder) with --fonts (default
10000) copies of Debian font files under new names, spread over --folders
(default 50) subfolders of $XDG_DATA_HOME/fonts, and fontconfig's caches of
them made. For each --orvane given (build/bin/Orvane by default; give the old
and the new build to compare them, they run in one call side by side) and each
mode, the real service (Orvane --async --dontStartNativeFM) is started on a
library of one face (the fonts there at its first start count as seen,
nothing is scanned); once it has been quiet 10 s (or after 90 s), it is measured idle for --idle seconds
(default 120): CPU seconds (user + system, all threads), wake-ups (context
switches of all its threads) and the inotify watches it holds. Then a font is
copied into a folder made after the start and the time until GET /fonts
lists it is taken, and a file is made in the folder above the font folder
(`touch`): the fc-cache runs the service starts in the 10 s after it are
counted.

Modes: "watches" runs as is; "none" runs the service in a user namespace of
its own whose inotify watch limit (/proc/sys/user/max_inotify_watches there)
is 0, as when other programs have taken all of the user's watches: the
system's limit and every other program are left alone. Needs user namespaces.
A check by use, not a CI test: a round takes three minutes or more. Loopback
only.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_installedfonts import debian_fonts, make_user  # noqa: E402
from bench_userdatawrites import request, service_pids  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")
TICKS = os.sysconf("SC_CLK_TCK")


def start(orvane, env, mode):
    command = [orvane, "--async", "--dontStartNativeFM"]
    if mode == "none":
        command = ["unshare", "--user", "--map-root-user", "sh", "-c",
                   'echo 0 > /proc/sys/user/max_inotify_watches && exec "$@"', "sh"] + command
    output = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    for line in output.stdout.splitlines():
        if line.startswith("Port:"):
            port = int(line.split()[1])
            if port > 0:
                return port
    sys.exit("the service did not start: %s %s" % (output.stdout, output.stderr))


def stop(orvane, root):
    for pid in service_pids(orvane, root):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 120
    while service_pids(orvane, root):
        if time.monotonic() > deadline:
            for pid in service_pids(orvane, root):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.2)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (int(fields[11]) + int(fields[12])) / TICKS


def wakeups(pid):
    """Context switches per thread: a thread that ends between two counts takes its own along."""
    counts = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                counts[task] = sum(int(line.split()[1]) for line in status
                                   if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            continue
    return counts


def woken_since(before, after):
    return sum(count - before.get(task, 0) for task, count in after.items())


def inotify_watches(pid):
    count = 0
    folder = "/proc/%d/fdinfo" % pid
    for fd in os.listdir(folder):
        try:
            with open(os.path.join(folder, fd)) as info:
                count += sum(1 for line in info if line.startswith("inotify wd:"))
        except OSError:
            continue
    return count


def cache_children(pid):
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text.rsplit(")", 1)[1].split()[1])
        if name == "fc-cache" and parent == pid:
            found.add(int(entry))
    return found


def wait_quiet(pid, quiet_s=10, bound_s=90):
    """Until the service used under 0.05 s of CPU in quiet_s seconds, or bound_s passed (a service that
    polls never gets so quiet; the start's work on a library with fontconfig's caches made is over by then)."""
    began = time.monotonic()
    while time.monotonic() - began < bound_s:
        before = cpu_seconds(pid)
        time.sleep(quiet_s)
        if cpu_seconds(pid) - before < 0.05:
            return time.monotonic() - began
    return None


def library_names(port):
    status, body = request(port, "GET", "/fonts?limit=-1")
    if status != 200:
        return set()
    return {os.path.basename(font.get("fileName", "")) for font in json.loads(body)}


def prepare(root, count, folders, orvane):
    env = make_user(root, [])
    available = debian_fonts()
    top = os.path.join(root, "data", "fonts")
    for number in range(count):
        source = available[number % len(available)]
        folder = os.path.join(top, "f%02d" % (number % folders))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(source, os.path.join(folder, "c%05d-%s" % (number, os.path.basename(source))))
    subprocess.run(["fc-cache"], env=env, check=True)
    # A library of one face: a first start on an empty one scans the folder.
    adder = os.path.join(os.path.dirname(orvane), "orvfontadder")
    database = os.path.join(root, "vez.db.template")
    subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True, env=env)
    subprocess.run([adder, "-d", database, "-i", available[0], "--useReducedCharset"], check=True,
                   capture_output=True, env=env)
    return env, available


def round_(orvane, mode, root, env, available, idle_s, number):
    library = os.path.join(root, "data", ".orvane")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    shutil.copy(os.path.join(root, "vez.db.template"), os.path.join(library, "vez.db"))
    port = start(orvane, env, mode)
    pids = service_pids(orvane, root)
    if len(pids) != 1:
        sys.exit("expected one service, found %s" % pids)
    pid = pids[0]
    settled = wait_quiet(pid)
    watches = inotify_watches(pid)
    cpu = cpu_seconds(pid)
    woken = wakeups(pid)
    time.sleep(idle_s)
    cpu = cpu_seconds(pid) - cpu
    woken = woken_since(woken, wakeups(pid))

    # A folder made after the start, a font copied into it.
    folder = os.path.join(root, "data", "fonts", "new-%s-%d" % (mode, number))
    os.makedirs(folder)
    source = available[-1 - number]
    name = "arrival-%s-%d-%s" % (mode, number, os.path.basename(source))
    began = time.monotonic()
    shutil.copy(source, os.path.join(folder, name))
    arrival = None
    while time.monotonic() - began < 120:
        if name in library_names(port):
            arrival = time.monotonic() - began
            break
        time.sleep(0.1)
    wait_quiet(pid, 5, 120)

    # A file made beside the font folder: nothing fontconfig reads.
    children = set()
    with open(os.path.join(root, "data", "notes-%s-%d.txt" % (mode, number)), "w") as note:
        note.write("note\n")
    began = time.monotonic()
    while time.monotonic() - began < 10:
        children |= cache_children(pid)
        time.sleep(0.02)
    stop(orvane, root)
    return settled, cpu, woken, watches, arrival, len(children)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--folders", type=int, default=50)
    parser.add_argument("--idle", type=float, default=120)
    parser.add_argument("--modes", default="watches,none")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in (args.orvane or [DEFAULT_ORVANE])]
    root = tempfile.mkdtemp(prefix="orv-idlewatches-")
    try:
        env, available = prepare(root, args.fonts, args.folders, programs[-1])
        print("%d fonts in %d folders; idle %.0f s" % (args.fonts, args.folders, args.idle))
        print("%-40s %-8s %8s %8s %8s %8s %8s %9s" % ("program", "watches", "quiet s", "cpu s", "wakeups",
                                                    "inotify", "arrive s", "fc-cache"))
        number = 0
        for mode in args.modes.split(","):
            for orvane in programs:
                settled, cpu, woken, watches, arrival, children = round_(orvane, mode, root, env, available,
                                                                         args.idle, number)
                number += 1
                print("%-40s %-8s %8s %8.2f %8d %8d %8s %9d" % (
                    orvane[-40:], mode, "%.0f" % settled if settled is not None else "-", cpu, woken, watches,
                    "%.1f" % arrival if arrival is not None else "never", children), flush=True)
    finally:
        for orvane in programs:
            if service_pids(orvane, root):
                stop(orvane, root)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What the idle service costs on a large font library, with folder watches to spare and without.

Usage: bench_idlewatches.py [--orvane PATH ...] [--fonts N] [--folders N] [--idle S] [--trace S]
                            [--modes watches,none]

Makes a user of its own (temporary HOME, XDG folders, runtime folder and a
fontconfig that reads only the user's font folder) with --fonts (default
10000) copies of Debian font files under new names, spread over --folders
(default 50) subfolders of $XDG_DATA_HOME/fonts, and fontconfig's caches of
them made. For each --orvane given (build/bin/Orvane by default; give the old
and the new build to compare them, they run in one call side by side) and each
mode, the real service (Orvane --async --dontStartNativeFM) is started on a
library of one face (the fonts there at its first start count as seen,
nothing is scanned); once it has been quiet 10 s (or after 90 s), it is measured idle for --idle seconds
(default 120): CPU seconds (user + system, all threads, with the children it
reaped and its helpers that run as long as it does: "orvane folders" and
"orvane open"), wake-ups (context switches of all its and its helpers'
threads), the inotify watches it and its helpers hold and the fontconfig
children it starts (fc-cache, orvfontconfigcache: its children are looked for
every 20 ms, which misses a run with nothing to do, 20 ms or less). Then,
still idle, it is traced for --trace seconds (default 120; 0 skips it) with
`strace -f` attached to all its threads: the system calls of its own threads
and the fontconfig children it starts (by their execve, however short). The
trace has a window of its own because a traced thread stops at every system
call: its CPU and wake-ups count only untraced. Then a font is copied into a
folder made after the start and the time until GET /fonts lists it is taken,
and a file is made in the folder above the font folder (`touch`): the
fontconfig children the service starts in the 10 s after it are counted (by
the 20 ms look).

Modes: "watches" runs as is; "none" runs the service in a user namespace of
its own whose inotify watch limit (/proc/sys/user/max_inotify_watches there)
is 0, as when other programs have taken all of the user's watches: the
system's limit and every other program are left alone. Needs user namespaces
and strace. A check by use, not a CI test: a round takes five minutes or
more. Loopback only.
"""
import argparse
import collections
import json
import os
import re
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
# The children that bring fontconfig's caches up to date; a process name is cut at 15 characters.
CACHE_PROGRAMS = ("fc-cache", "orvfontconfigcache")
CACHE_NAMES = tuple(name[:15] for name in CACHE_PROGRAMS)
# A line of `strace -f -o`: the thread, then a call's start ("read(3, ..."), its end
# ("<... read resumed>"), a signal ("--- SIGCHLD") or an exit ("+++ exited").
TRACED_CALL = re.compile(r"^(\d+)\s+([a-z_0-9]+)\(")
TRACED_EXEC = re.compile(r'^(\d+)\s+execve\("([^"]*)"')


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


def children(pid):
    """The process's children, as (pid, name)."""
    found = []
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
        if parent == pid:
            found.append((int(entry), name))
    return found


def helpers(pid):
    """The service's children that run as long as it does (a build that leaves its looks at
    font folders to children): their work is the service's."""
    return [child for child, name in children(pid) if name.startswith("orvane ")]


def family(pid):
    return [pid] + helpers(pid)


def cpu_seconds(pid):
    """The service's, its children's that it reaped, and its long-lived helpers'."""
    total = 0
    for member in family(pid):
        try:
            with open("/proc/%d/stat" % member) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime, stime, cutime and cstime are fields 14 to 17 of the line, 12 to 15 after the name.
        total += sum(int(field) for field in fields[11:15])
    return total / TICKS


def wakeups(pid):
    """Context switches per thread of the service and its helpers: a thread that ends between
    two counts takes its own along."""
    counts = {}
    for member in family(pid):
        try:
            tasks = os.listdir("/proc/%d/task" % member)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/status" % (member, task)) as status:
                    counts[task] = sum(int(line.split()[1]) for line in status
                                       if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            except OSError:
                continue
    return counts


def woken_since(before, after):
    return sum(count - before.get(task, 0) for task, count in after.items())


def inotify_watches(pid):
    count = 0
    for member in family(pid):
        folder = "/proc/%d/fdinfo" % member
        try:
            fds = os.listdir(folder)
        except OSError:
            continue
        for fd in fds:
            try:
                with open(os.path.join(folder, fd)) as info:
                    count += sum(1 for line in info if line.startswith("inotify wd:"))
            except OSError:
                continue
    return count


def cache_children(pid):
    return {child for child, name in children(pid) if name in CACHE_NAMES}


def children_started(pid, seconds):
    """The fontconfig children started in the next seconds, looked for every 20 ms."""
    children = set()
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        children |= cache_children(pid)
        time.sleep(0.02)
    return children


def traced(pid, seconds, log):
    """System calls of the service's own threads and the fontconfig children it started
    (by execve) over seconds, with strace attached to all its threads: (calls, children, most made calls)."""
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", log, "-p", str(pid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    try:
        _, errors = tracer.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        tracer.kill()
        _, errors = tracer.communicate()
    if not os.path.exists(log):
        sys.exit("strace did not trace the service: %s" % errors)
    calls = collections.Counter()
    names = collections.Counter()
    programs = {}
    with open(log, errors="replace") as lines:
        for line in lines:
            call = TRACED_CALL.match(line)
            if not call:
                continue
            calls[call.group(1)] += 1
            names[(call.group(1), call.group(2))] += 1
            run = TRACED_EXEC.match(line)
            if run:
                programs[run.group(1)] = os.path.basename(run.group(2))
    os.remove(log)
    # A thread that ran a program is a child from its fork on: its calls are not the service's.
    own = sum(count for thread, count in calls.items() if thread not in programs)
    made = collections.Counter()
    for (thread, name), count in names.items():
        if thread not in programs:
            made[name] += count
    children = sum(1 for program in programs.values() if program in CACHE_PROGRAMS)
    return own, children, made.most_common(3)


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


def round_(orvane, mode, root, env, available, idle_s, trace_s, number):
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
    idle_runs = len(children_started(pid, idle_s))
    cpu = cpu_seconds(pid) - cpu
    woken = woken_since(woken, wakeups(pid))
    calls, traced_runs, made = None, None, []
    if trace_s > 0:
        # Outside every folder the service watches: a write there would be a change it reads, and traced.
        calls, traced_runs, made = traced(pid, trace_s, os.path.join(root + ".trace", "trace-%d.log" % number))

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
    with open(os.path.join(root, "data", "notes-%s-%d.txt" % (mode, number)), "w") as note:
        note.write("note\n")
    children = children_started(pid, 10)
    stop(orvane, root)
    return {"quiet s": settled, "cpu s": cpu, "wakeups": woken, "inotify": watches, "fc idle": idle_runs,
            "syscalls": calls, "fc traced": traced_runs, "arrive s": arrival, "fc touch": len(children),
            "made": made}


COLUMNS = ("quiet s", "cpu s", "wakeups", "inotify", "fc idle", "syscalls", "fc traced", "arrive s", "fc touch")


def show(key, value):
    if value is None:
        return "never" if key == "arrive s" else "-"
    if key == "cpu s":
        return "%.2f" % value
    if key == "quiet s":
        return "%.0f" % value
    if key == "arrive s":
        return "%.1f" % value
    return "%d" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--folders", type=int, default=50)
    parser.add_argument("--idle", type=float, default=120)
    parser.add_argument("--trace", type=float, default=120)
    parser.add_argument("--modes", default="watches,none")
    args = parser.parse_args()
    programs = [os.path.abspath(p) for p in (args.orvane or [DEFAULT_ORVANE])]
    root = tempfile.mkdtemp(prefix="orv-idlewatches-")
    os.makedirs(root + ".trace")
    try:
        env, available = prepare(root, args.fonts, args.folders, programs[-1])
        print("%d fonts in %d folders; idle %.0f s, traced %.0f s; load %.1f" % (
            args.fonts, args.folders, args.idle, args.trace, os.getloadavg()[0]))
        print("%-40s %-8s %s %5s" % ("program", "watches", " ".join("%9s" % c for c in COLUMNS), "load"))
        number = 0
        for mode in args.modes.split(","):
            for orvane in programs:
                result = round_(orvane, mode, root, env, available, args.idle, args.trace, number)
                number += 1
                print("%-40s %-8s %s %5.1f" % (orvane[-40:], mode, " ".join("%9s" % show(key, result[key])
                                                                            for key in COLUMNS),
                                               os.getloadavg()[0]), flush=True)
                if result["made"]:
                    print("    most made calls: %s" % ", ".join("%s %d" % call for call in result["made"]),
                          flush=True)
    finally:
        for orvane in programs:
            if service_pids(orvane, root):
                stop(orvane, root)
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(root + ".trace", ignore_errors=True)


if __name__ == "__main__":
    main()

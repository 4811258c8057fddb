#!/usr/bin/python3
# Debian's own python3: the burst's fonts are made with fontTools from python3-fonttools.
"""A burst of new fonts into new font folders, or into one, on a small and a large library.

Usage: bench_burstfolders.py [--orvane PATH ...] [--rounds N] [--fonts N] [--folders N[,N...]]
                             [--libraries N[,N...]] [--scanned-up-to N] [--no-strace] [--no-scan] [--keep]

For each --orvane given (build/bin/Orvane by default; give the old and the new
build to compare them: their rounds take turns, old, new, old, ...), each
library size of --libraries (default 50,10000) and each layout of --folders
(default 1,50) and --rounds rounds (default 3): a user of its own as
scripts/check-detection.py makes one, with a library of that many faces
(copies of Debian font files in 50 folders of the user's font folder, stored
once per program by its own first scan, or, above --scanned-up-to faces
(default 1000), taken as seen by its first start on a library of one face,
and put back before each round), the
real service started (the service program itself, Orvane --outfile), then,
once it is quiet, --fonts (default 500) fonts copied at once into that many
new subfolders of the user's font folder. The fonts are made once, before
the first round, from one Debian font with fontTools, each with a family of
its own. Measured until GET /fonts lists them all: the time, the CPU of the
service itself and of the children it reaped, the peak of its threads and
children (sampled every 0.1 s), and, from strace (fsync, fdatasync and
renameat, by a filter in the kernel, so that nothing else is slowed), the
syncs of the service's own threads and how often each of its records
(activefonts.ev, seenstamps.ev, newfonts.ev, fontadder.ev) was replaced.
Beside them, per program and round, the first scan of the same fonts: a
fresh user with them in its font folder, from the start until all are
listed. Prints a line per round, then per case and program the medians and
the ratio of the last program's to the first's. A check by use, not a CI
test: a run with the large library takes an hour or more.
"""
import argparse
import importlib.util
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("check_detection",
                                               os.path.join(HERE, "..", "scripts", "check-detection.py"))
detection = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(detection)
sys.path.insert(0, HERE)
from bench_idlewatches import children  # noqa: E402
from bench_installedfonts import debian_fonts  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
RECORDS = ("activefonts.ev", "seenstamps.ev", "newfonts.ev", "fontadder.ev")
# The source of the burst's fonts.
BURST_SOURCE = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
LIBRARY_FOLDERS = 50
QUIET_WINDOW_S = 2.0
QUIET_CPU_S = 0.1
BOUND = 3600.0


def stat_fields(pid):
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()


def cpu_of(pid):
    """(own user + system, the reaped children's) CPU seconds."""
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / TICKS, (int(fields[13]) + int(fields[14])) / TICKS


def threads_of(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def make_burst_fonts(folder, count):
    """count fonts made from BURST_SOURCE, each of a family of its own."""
    import logging
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    from fontTools.ttLib import TTFont
    os.makedirs(folder, exist_ok=True)
    made = []
    for number in range(count):
        font = TTFont(BURST_SOURCE)
        family = "Burst Sans %04d" % number
        for record in font["name"].names:
            if record.nameID in (1, 16):
                record.string = family
            elif record.nameID == 4:
                record.string = family + " Regular"
            elif record.nameID == 6:
                record.string = "BurstSans%04d-Regular" % number
        path = os.path.join(folder, "burst%04d.ttf" % number)
        font.save(path)
        made.append(path)
    return made


class Service:
    """The service program itself for a user, under strace's count of syncs and renames unless off."""

    def __init__(self, user, trace, log):
        self.user = user
        self.trace = trace
        self.log = log
        self.port_file = os.path.join(user.root, "port")
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        command = [user.orvane, "--outfile", self.port_file, "--dontStartNativeFM"]
        if trace:
            command = ["strace", "-f", "--seccomp-bpf", "-qq", "-e", "trace=fsync,fdatasync,renameat,renameat2,execve",
                       "-o", trace] + command
        self.process = subprocess.Popen(command, env=user.env, stdout=subprocess.DEVNULL, stderr=log)
        began = time.monotonic()
        while not (os.path.exists(self.port_file) and os.path.getsize(self.port_file) > 0):
            # A first start on 10,000 faces of a loaded machine may take minutes.
            if self.process.poll() is not None or time.monotonic() - began > 1200:
                sys.exit("the service did not start (%s): %s" % (
                    user.orvane, "exit status %d" % self.process.returncode if self.process.returncode is not None
                    else "no port after 1200 s"))
            time.sleep(0.02)
        with open(self.port_file) as port:
            user.port = int(port.read().strip())
        pids = user.service_pids()
        while not pids and time.monotonic() - began < 60:
            time.sleep(0.02)
            pids = user.service_pids()
        self.pid = pids[0]

    def listed(self):
        try:
            return set(self.user.records())
        except (OSError, detection.Fail):
            return set()

    def wait_listed(self, paths, bound=BOUND):
        began = time.monotonic()
        while True:
            if paths <= self.listed():
                return time.monotonic()
            if time.monotonic() - began > bound:
                raise detection.Fail("not all listed within %.0f s" % bound)
            time.sleep(0.1)

    def tree_cpu(self):
        """CPU seconds of the service, the children it reaped and those running (some live as long as it)."""
        total = sum(cpu_of(self.pid))
        for child, _ in children(self.pid):
            try:
                total += sum(cpu_of(child))
            except (OSError, ValueError, IndexError):
                continue
        return total

    def wait_quiet(self, bound=BOUND):
        """Until the service and its children used under QUIET_CPU_S in QUIET_WINDOW_S."""
        began = time.monotonic()
        while time.monotonic() - began < bound:
            before = self.tree_cpu()
            time.sleep(QUIET_WINDOW_S)
            if self.tree_cpu() - before < QUIET_CPU_S:
                return
        raise detection.Fail("the service was never quiet")

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGTERM)
        except OSError:
            pass
        try:
            self.process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.user.port = None


def traced_counts(trace, service_pid, since_line=0):
    """(syncs by the service's own threads, replacements per record) in the strace output from since_line on.
    A thread that ran another program is a child's."""
    syncs = []
    renames = {name: 0 for name in RECORDS}
    children_tids = set()
    try:
        with open(trace, errors="replace") as lines:
            for number, line in enumerate(lines):
                parts = line.split(None, 1)
                if len(parts) < 2 or not parts[0].isdigit():
                    continue
                tid = int(parts[0])
                call = parts[1]
                if call.startswith("execve(") and tid != service_pid:
                    children_tids.add(tid)
                if number < since_line:
                    continue
                if call.startswith(("fsync(", "fdatasync(")):
                    syncs.append(tid)
                elif call.startswith(("renameat(", "renameat2(")):
                    names = re.findall(r'"([^"]*)"', call)
                    if names and names[-1] in renames:
                        renames[names[-1]] += 1
    except OSError:
        return None, renames
    return sum(1 for tid in syncs if tid not in children_tids), renames


def line_count(path):
    try:
        with open(path, "rb") as lines:
            return sum(1 for _ in lines)
    except OSError:
        return 0


def copy_library(user, available, count):
    for number in range(count):
        source = available[number % len(available)]
        folder = os.path.join(user.fonts, "lib%02d" % (number % LIBRARY_FOLDERS))
        os.makedirs(folder, exist_ok=True)
        shutil.copy(source, os.path.join(folder, "l%05d-%s" % (number, os.path.basename(source))))


# What a run changes in the user's folders; the library's fonts stay.
def state_parts(user):
    return [user.library, os.path.join(user.home, ".cache"), os.path.join(user.home, ".config")]


def snapshot(user, name):
    target = os.path.join(user.root + ".templates", name)
    shutil.rmtree(target, ignore_errors=True)
    for index, part in enumerate(state_parts(user)):
        if os.path.exists(part):
            shutil.copytree(part, os.path.join(target, str(index)), symlinks=True)
    status = os.stat(user.fonts)
    return status.st_atime_ns, status.st_mtime_ns


def restore(user, name, fonts_times):
    source = os.path.join(user.root + ".templates", name)
    for index, part in enumerate(state_parts(user)):
        shutil.rmtree(part, ignore_errors=True)
        if os.path.exists(os.path.join(source, str(index))):
            shutil.copytree(os.path.join(source, str(index)), part, symlinks=True)
    for entry in os.listdir(user.fonts):
        if entry.startswith("burst"):
            path = os.path.join(user.fonts, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    # fontconfig's caches of the folder stay valid.
    os.utime(user.fonts, ns=fonts_times)


def burst_round(orvane, user, template, fonts_times, burst_fonts, folders, trace_root, log):
    user.orvane = os.path.realpath(orvane)
    restore(user, template, fonts_times)
    trace = os.path.join(trace_root, "strace.out") if trace_root else None
    service = Service(user, trace, log)
    try:
        service.wait_quiet()
        traced_from = line_count(trace) if trace else 0
        own_before, kids_before = cpu_of(service.pid)
        peaks = {"threads": 0, "children": 0}
        done = threading.Event()

        def sample():
            while not done.is_set():
                peaks["threads"] = max(peaks["threads"], threads_of(service.pid))
                peaks["children"] = max(peaks["children"], len(children(service.pid)))
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        began = time.monotonic()
        paths = set()
        for index, source in enumerate(burst_fonts):
            folder = os.path.join(user.fonts, "burst-%02d" % (index % folders))
            os.makedirs(folder, exist_ok=True)
            target = os.path.join(folder, os.path.basename(source))
            shutil.copy(source, target)
            paths.add(target)
        listed = service.wait_listed(paths)
        own_after, kids_after = cpu_of(service.pid)
        done.set()
        sampler.join()
        service_pid = service.pid
    finally:
        service.stop()
    result = {"listed s": listed - began, "cpu s": own_after - own_before, "child cpu s": kids_after - kids_before,
              "threads": peaks["threads"], "children": peaks["children"]}
    if trace:
        syncs, renames = traced_counts(trace, service_pid, traced_from)
        result["fsync"] = syncs
        result.update({"rw " + name.split(".")[0]: count for name, count in renames.items()})
        os.remove(trace)
    return result


def scan_round(orvane, burst_fonts, log):
    """A fresh user with the burst's fonts in its font folder: the first start scans them."""
    user = detection.User(orvane, "firstscan")
    try:
        paths = set()
        for source in burst_fonts:
            target = os.path.join(user.fonts, os.path.basename(source))
            shutil.copy(source, target)
            paths.add(target)
        # A first start: no library, no fontslog.
        user.reset_library()
        os.remove(os.path.join(user.library, "vez.db"))
        began = time.monotonic()
        service = Service(user, None, log)
        try:
            listed = service.wait_listed(paths)
            own, kids = cpu_of(service.pid)
        finally:
            service.stop()
        return {"listed s": listed - began, "cpu s": own, "child cpu s": kids}
    finally:
        user.cleanup(False)


def make_library(orvane, user, scanned, log):
    """The program's own first scan of the library (or, not scanned, a first start that takes the fonts
    as seen, on the user's library of one face); its state kept as the template of its rounds."""
    user.orvane = os.path.realpath(orvane)
    for part in state_parts(user):
        shutil.rmtree(part, ignore_errors=True)
    os.makedirs(user.library)
    if not scanned:
        shutil.copy(user.template, os.path.join(user.library, "vez.db"))
    began = time.monotonic()
    service = Service(user, None, log)
    try:
        if scanned:
            expected = set()
            for folder, _, names in os.walk(user.fonts):
                expected |= {os.path.join(folder, name) for name in names}
            service.wait_listed(expected)
        service.wait_quiet()
        took = time.monotonic() - began
    finally:
        service.stop()
    return took


COLUMNS = ["listed s", "cpu s", "child cpu s", "fsync"] + ["rw " + name.split(".")[0] for name in RECORDS] + [
    "threads", "children"]


def show(key, value):
    return "%.2f" % value if key.endswith(" s") else "%g" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fonts", type=int, default=500)
    parser.add_argument("--folders", default="1,50")
    parser.add_argument("--libraries", default="50,10000")
    parser.add_argument("--scanned-up-to", type=int, default=1000,
                        help="larger libraries are fonts taken as seen at a first start, not scanned")
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("--no-scan", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    programs = [os.path.realpath(p) for p in (args.orvane or [detection.DEFAULT_ORVANE])]
    if not args.no_strace and not shutil.which("strace"):
        sys.exit("no strace: apt-get install strace, or --no-strace")
    available = debian_fonts()
    top = tempfile.mkdtemp(prefix="orv-burst-")
    log = open(os.path.join(top, "services.log"), "w")
    results = {}

    def note(case, orvane, result):
        results.setdefault(case, {}).setdefault(orvane, []).append(result)
        print("%s, %s: %s; load %.1f" % (case, orvane, ", ".join(
            "%s %s" % (key, show(key, result[key])) for key in COLUMNS if key in result), os.getloadavg()[0]),
            flush=True)

    try:
        burst_fonts = make_burst_fonts(os.path.join(top, "made"), args.fonts)
        print("%d fonts made from %s; libraries %s; folders %s; %d rounds" % (
            len(burst_fonts), BURST_SOURCE, args.libraries, args.folders, args.rounds), flush=True)
        sizes = [int(value) for value in args.libraries.split(",")]
        users = {}
        times = {}
        for size in sizes:
            user = detection.User(programs[0], "library%d" % size)
            users[size] = user
            copy_library(user, available, size)
            subprocess.run(["fc-cache"], env=user.env, check=True, capture_output=True)
            for index, orvane in enumerate(programs):
                took = make_library(orvane, user, size <= args.scanned_up_to, log)
                times[(size, orvane)] = snapshot(user, "program%d" % index)
                print("library of %d %s by %s in %.1f s" % (
                    size, "scanned" if size <= args.scanned_up_to else "taken as seen", orvane, took), flush=True)
        for round_ in range(args.rounds):
            for index, orvane in enumerate(programs):
                if not args.no_scan:
                    note("first scan of %d" % len(burst_fonts), orvane, scan_round(orvane, burst_fonts, log))
                for size in sizes:
                    for folders in [int(value) for value in args.folders.split(",")]:
                        trace_root = None if args.no_strace else top
                        result = burst_round(orvane, users[size], "program%d" % index, times[(size, orvane)],
                                             burst_fonts, folders, trace_root, log)
                        note("library %d, burst into %d folder(s)" % (size, folders), orvane, result)
        for user in users.values():
            user.cleanup(args.keep)
            if not args.keep:
                shutil.rmtree(user.root + ".templates", ignore_errors=True)
        print("\nmedians (min-max)")
        for case, by_program in results.items():
            print(case)
            medians = {}
            for orvane in programs:
                rounds = by_program.get(orvane, [])
                cells = []
                for key in COLUMNS:
                    values = [r[key] for r in rounds if key in r and r[key] is not None]
                    if not values:
                        continue
                    medians[(orvane, key)] = statistics.median(values)
                    cells.append("%s %s (%s-%s)" % (key, show(key, medians[(orvane, key)]), show(key, min(values)),
                                                    show(key, max(values))))
                print("  %s: %s" % (orvane, "; ".join(cells)))
            if len(programs) > 1:
                first, last = programs[0], programs[-1]
                ratios = []
                for key in ("listed s", "cpu s", "child cpu s", "fsync"):
                    old, new = medians.get((first, key)), medians.get((last, key))
                    if old:
                        ratios.append("%s %.2f" % (key, new / old))
                print("  ratio last/first: %s" % "; ".join(ratios), flush=True)
    finally:
        log.close()
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)
        else:
            print("kept", top)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Times the font scanner: many jobs against one, and a whole scan against its analyses.

Usage: bench_scanner.py [--root DIR] [--faces N] [--jobs N] [--runs N] [--part speedup|fresh|all]
                        [--runner PATH] [--program PATH] [--peer PATH]

Both parts run the scanner helper (build/tests/orvscannerrunner: the scanner
with its real stores and the real orvfontadder, batches every 10 s as in the
service) on a fresh library each run, and time the whole process until the
scan has ended.

speedup: a folder of about N installed faces (default 150, files copied from
  ROOT), scanned with --jobs analyses at once (default: the processor
  threads) and with one, alternating, --runs times each (default 3). Prints
  the median of each and their ratio. Beside it, in the same runs, the
  machine's own cap: bench_barefreetype (--peer) run as one process per
  face over the same faces, --jobs at once against one at once.
fresh: everything under ROOT (default /usr/share/fonts) scanned into a fresh
  library, --runs times; then every stored face analysed once more by
  orvfontadder alone, one after the other, given the threads the scanner
  gives it in a full run. Its sum divided by the processor threads is the
  time the analyses would take run perfectly in parallel; prints the
  scanner's median against it.

Every scanner run also reports the scanner process's own share (its
threads, not its children): processor time and page faults per face.

Prints the load average before and after: figures taken on a busy machine
are not comparable. A benchmark, not a test: it asserts nothing.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def quiet_environment():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}


def own_usage(pid):
    """Processor seconds and minor page faults of an ended, not yet reaped process, without its children."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks, int(fields[7])


def run_scanner(runner, program, paths, jobs, list_faces=False):
    """Seconds, processor seconds of the whole run, the scanner's own (seconds, page faults), summary, faces."""
    env = quiet_environment()
    if list_faces:
        env["ORV_RUNNER_LIST_STORED"] = "1"
    with tempfile.TemporaryDirectory() as work, tempfile.TemporaryFile() as errors:
        cpu = children_cpu()
        start = time.perf_counter()
        process = subprocess.Popen([runner, work, program, "10000", str(jobs)] + paths, stdout=subprocess.PIPE,
                                   stderr=errors, env=env)
        output = process.stdout.read().decode()
        # Read before it is reaped: then its children's share is still apart.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        seconds = time.perf_counter() - start
        own = own_usage(process.pid)
        process.wait()
        cpu = children_cpu() - cpu
        errors.seek(0)
        stderr = errors.read().decode(errors="replace")
    if process.returncode != 0:
        sys.exit(f"scanner run failed with {process.returncode}: {stderr[-2000:]}")
    summary = {}
    faces = []
    for line in output.splitlines():
        if line.startswith("summary "):
            summary = dict(item.split("=") for item in line.split()[1:])
        elif line.startswith("face "):
            _, index, path = line.split(" ", 2)
            faces.append((path, int(index)))
    return seconds, cpu, own, summary, faces


def own_share(own, faces):
    return f"scanner's own {own[0] * 1000 / max(1, faces):.2f} ms, {own[1] / max(1, faces):.0f} page faults per face"


def run_each(commands, at_once):
    """Seconds to run every command, at most at_once at a time; spawned, not forked; output dropped."""
    with open(os.devnull, "r+b") as null:
        actions = [(os.POSIX_SPAWN_DUP2, null.fileno(), 0), (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, null.fileno(), 2)]
        pending = list(commands)
        running = set()
        start = time.perf_counter()
        while pending or running:
            while pending and len(running) < at_once:
                command = pending.pop(0)
                running.add(os.posix_spawn(command[0], command, os.environ, file_actions=actions))
            pid, _ = os.wait()
            running.discard(pid)
        return time.perf_counter() - start


def installed_faces(root):
    listed = subprocess.run(["fc-list", "--format", "%{file}\t%{index}\n"], capture_output=True,
                            text=True).stdout.splitlines()
    faces = {}
    for line in listed:
        path, _, index = line.partition("\t")
        if path.startswith(root.rstrip("/") + "/") and path.lower().endswith((".ttf", ".otf", ".ttc")):
            faces.setdefault(path, set()).add(int(index or 0) & 0xFFFF)
    return faces


def sample_folder(root, wanted, folder):
    """Copies every k-th installed font file into folder until about wanted faces; the copied faces."""
    faces = installed_faces(root)
    files = sorted(faces)
    total = sum(len(v) for v in faces.values())
    step = max(1, total // max(1, wanted))
    copied = []
    for i, path in enumerate(files[::step] + [f for k, f in enumerate(files) if k % step]):
        if len(copied) >= wanted:
            break
        target = os.path.join(folder, "%04d-%s" % (i, os.path.basename(path)))
        shutil.copy(path, target)
        copied.extend((target, index) for index in sorted(faces[path]))
    return copied


def load_average():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def speedup(options, threads):
    with tempfile.TemporaryDirectory() as folder:
        faces = sample_folder(options.root, options.faces, folder)
        count = len(faces)
        bare = [[options.peer, path, str(index)] for path, index in faces]
        many, one, bare_many, bare_one = [], [], [], []
        own_many, own_one = [], []
        summary = {}
        for run in range(options.runs):
            seconds, cpu, own, summary, _ = run_scanner(options.runner, options.program, [folder], options.jobs)
            many.append(seconds)
            own_many.append(own)
            print(f"  run {run + 1}: {options.jobs} jobs {seconds:.2f} s ({cpu / seconds:.2f} cores busy, "
                  f"{own_share(own, count)})")
            seconds, cpu, own, _, _ = run_scanner(options.runner, options.program, [folder], 1)
            one.append(seconds)
            own_one.append(own)
            print(f"         1 job {seconds:.2f} s ({cpu / seconds:.2f} cores busy, {own_share(own, count)})")
            bare_many.append(run_each(bare, options.jobs))
            bare_one.append(run_each(bare, 1))
            print(f"         bare FreeType, a process per face: {options.jobs} at once {bare_many[-1]:.2f} s, "
                  f"1 at once {bare_one[-1]:.2f} s")
    a, b = statistics.median(many), statistics.median(one)
    c, d = statistics.median(bare_many), statistics.median(bare_one)
    print(f"speedup: {count} faces in files copied from {options.root}, stored {summary.get('stored')}, "
          f"refused {summary.get('refused')}, failed {summary.get('failed')}")
    print(f"speedup: median {options.jobs} jobs {a:.2f} s, 1 job {b:.2f} s, "
          f"{options.jobs} jobs are {b / a:.2f}x faster ({threads} processor threads)")
    print(f"speedup: bare FreeType, a process per face, median {options.jobs} at once {c:.2f} s, 1 at once "
          f"{d:.2f} s: {d / c:.2f}x (the machine's own cap for a process per face)")
    print(f"speedup: median {own_share(median_usage(own_many), count)} with {options.jobs} jobs, "
          f"{own_share(median_usage(own_one), count)} with 1 job")


def median_usage(usages):
    return statistics.median(u[0] for u in usages), statistics.median(u[1] for u in usages)


def analyse_one_by_one(program, faces, threads_each):
    env = quiet_environment()
    env["ORV_ANALYSIS_THREADS"] = str(threads_each)
    total = 0.0
    failed = 0
    for path, index in faces:
        arguments = [program, "-i", "0x" + path.encode("utf-8").hex(), "-d", "stdout", "--useReducedCharset",
                     "-g", str(index)]
        start = time.perf_counter()
        failed += subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=env).returncode != 0
        total += time.perf_counter() - start
    return total, failed


def fresh(options, threads):
    times = []
    summary = {}
    faces = []
    owns = []
    for run in range(options.runs):
        seconds, cpu, own, summary, listed = run_scanner(options.runner, options.program, [options.root],
                                                         options.jobs, run == options.runs - 1)
        times.append(seconds)
        owns.append(own)
        faces = listed or faces
        stored = int(summary.get("stored", 0))
        print(f"  run {run + 1}: {seconds:.2f} s, {cpu / seconds:.2f} cores busy, {own_share(own, stored)}")
    scan = statistics.median(times)
    # In a full run every analysis gets its share of the threads.
    threads_each = max(1, threads // options.jobs)
    total, failed = analyse_one_by_one(options.program, faces, threads_each)
    ideal = total / threads
    print(f"fresh: {options.root} into a fresh library: stored {summary.get('stored')}, "
          f"refused {summary.get('refused')}, failed {summary.get('failed')}")
    print(f"fresh: scanner median {scan:.2f} s with {options.jobs} jobs; its {len(faces)} analyses one by one "
          f"{total:.2f} s ({failed} failed), / {threads} threads = {ideal:.2f} s; "
          f"the scan takes {scan / ideal:.2f}x that")
    print(f"fresh: median {own_share(median_usage(owns), len(faces))}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build")
    threads = os.cpu_count() or 1
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default="/usr/share/fonts")
    parser.add_argument("--faces", type=int, default=150)
    parser.add_argument("--jobs", type=int, default=threads)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--part", choices=("speedup", "fresh", "all"), default="all")
    parser.add_argument("--runner", default=os.path.join(build, "tests", "orvscannerrunner"))
    parser.add_argument("--program", default=os.path.join(build, "bin", "orvfontadder"))
    parser.add_argument("--peer", default=os.path.join(build, "bin", "bench_barefreetype"))
    options = parser.parse_args()

    print(f"before: {load_average()}, {threads} processor threads")
    if options.part in ("speedup", "all"):
        speedup(options, threads)
    if options.part in ("fresh", "all"):
        fresh(options, threads)
    print(f"after: {load_average()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

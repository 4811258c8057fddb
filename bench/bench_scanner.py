#!/usr/bin/env python3
"""Times the font scanner: many jobs against one, and a whole scan against its analyses.

Usage: bench_scanner.py [--root DIR] [--faces N] [--jobs N] [--runs N] [--part speedup|fresh|all]
                        [--runner PATH] [--program PATH]

Both parts run the scanner helper (build/tests/orvscannerrunner: the scanner
with its real stores and the real orvfontadder, batches every 10 s as in the
service) on a fresh library each run, and time the whole process until the
scan has ended.

speedup: a folder of about N installed faces (default 150, files copied from
  ROOT), scanned with --jobs analyses at once (default: the processor
  threads) and with one, alternating, --runs times each (default 3). Prints
  the median of each and their ratio.
fresh: everything under ROOT (default /usr/share/fonts) scanned into a fresh
  library, --runs times; then every stored face analysed once more by
  orvfontadder alone, one after the other, given the threads the scanner
  gives it in a full run. Its sum divided by the processor threads is the
  time the analyses would take run perfectly in parallel; prints the
  scanner's median against it.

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


def run_scanner(runner, program, paths, jobs, list_faces=False):
    env = quiet_environment()
    if list_faces:
        env["ORV_RUNNER_LIST_STORED"] = "1"
    with tempfile.TemporaryDirectory() as work:
        cpu = children_cpu()
        start = time.perf_counter()
        done = subprocess.run([runner, work, program, "10000", str(jobs)] + paths, capture_output=True, env=env,
                              text=True)
        seconds = time.perf_counter() - start
        cpu = children_cpu() - cpu
    if done.returncode != 0:
        sys.exit(f"scanner run failed with {done.returncode}: {done.stderr[-2000:]}")
    summary = {}
    faces = []
    for line in done.stdout.splitlines():
        if line.startswith("summary "):
            summary = dict(item.split("=") for item in line.split()[1:])
        elif line.startswith("face "):
            _, index, path = line.split(" ", 2)
            faces.append((path, int(index)))
    return seconds, cpu, summary, faces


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
    """Copies every k-th installed font file into folder until about wanted faces; their count."""
    faces = installed_faces(root)
    files = sorted(faces)
    total = sum(len(v) for v in faces.values())
    step = max(1, total // max(1, wanted))
    count = 0
    for i, path in enumerate(files[::step] + [f for k, f in enumerate(files) if k % step]):
        if count >= wanted:
            break
        shutil.copy(path, os.path.join(folder, "%04d-%s" % (i, os.path.basename(path))))
        count += len(faces[path])
    return count


def load_average():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def speedup(options, threads):
    with tempfile.TemporaryDirectory() as folder:
        count = sample_folder(options.root, options.faces, folder)
        many, one = [], []
        summary = {}
        for run in range(options.runs):
            seconds, cpu, summary, _ = run_scanner(options.runner, options.program, [folder], options.jobs)
            many.append(seconds)
            print(f"  run {run + 1}: {options.jobs} jobs {seconds:.2f} s ({cpu / seconds:.2f} cores busy)", end="")
            seconds, cpu, _, _ = run_scanner(options.runner, options.program, [folder], 1)
            one.append(seconds)
            print(f", 1 job {seconds:.2f} s ({cpu / seconds:.2f} cores busy)")
    a, b = statistics.median(many), statistics.median(one)
    print(f"speedup: {count} faces in files copied from {options.root}, stored {summary.get('stored')}, "
          f"refused {summary.get('refused')}, failed {summary.get('failed')}")
    print(f"speedup: median {options.jobs} jobs {a:.2f} s, 1 job {b:.2f} s, "
          f"{options.jobs} jobs are {b / a:.2f}x faster ({threads} processor threads)")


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
    for run in range(options.runs):
        seconds, cpu, summary, listed = run_scanner(options.runner, options.program, [options.root],
                                                    options.jobs, run == options.runs - 1)
        times.append(seconds)
        faces = listed or faces
        print(f"  run {run + 1}: {seconds:.2f} s, {cpu / seconds:.2f} cores busy")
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

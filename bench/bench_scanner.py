#!/usr/bin/env python3
"""Times the font scanner over every font under a folder, against orvfontadder run sequentially.

Usage: bench_scanner.py [--root DIR] [--runs N] [--runner PATH] [--program PATH]

Each run starts the scanner helper (build/tests/orvscannerrunner, the
scanner with its real stores and the real orvfontadder, as many analyses at
once as the machine has threads, batches every 10 s) on a fresh library,
and times the whole process until the scan has ended. It prints the faces
stored, refused and failed, the median time and faces per second, the
times of the batches, and the processor time per wall second (how many
cores the scan kept busy). Then it runs orvfontadder once per stored face,
one after the other, as the peer. A benchmark, not a test: it asserts
nothing.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_scanner(runner, program, root, list_faces):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    if list_faces:
        env["ORV_RUNNER_LIST_STORED"] = "1"
    with tempfile.TemporaryDirectory() as work:
        cpu = children_cpu()
        start = time.perf_counter()
        done = subprocess.run([runner, work, program, "10000", "0", root], capture_output=True, env=env, text=True)
        seconds = time.perf_counter() - start
        cpu = children_cpu() - cpu
    if done.returncode != 0:
        sys.exit(f"scanner run failed with {done.returncode}")
    summary = {}
    batches = []
    faces = []
    for line in done.stdout.splitlines():
        if line.startswith("summary "):
            summary = dict(item.split("=") for item in line.split()[1:])
        elif line.startswith("inserting "):
            batches.append(int(line.split()[1]) / 1000.0)
        elif line.startswith("face "):
            _, index, path = line.split(" ", 2)
            faces.append((path, int(index)))
    return seconds, cpu, summary, batches, faces


def run_sequential(program, faces):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    start = time.perf_counter()
    failed = 0
    for path, index in faces:
        arguments = [program, "-i", "0x" + path.encode("utf-8").hex(), "-d", "stdout",
                     "--useReducedCharset", "-g", str(index)]
        if subprocess.run(arguments, capture_output=True, env=env).returncode != 0:
            failed += 1
    return time.perf_counter() - start, failed


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default="/usr/share/fonts")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--runner", default=os.path.join(build, "tests", "orvscannerrunner"))
    parser.add_argument("--program", default=os.path.join(build, "bin", "orvfontadder"))
    options = parser.parse_args()

    times = []
    cpus = []
    summary = {}
    batches = []
    faces = []
    for run in range(options.runs):
        seconds, cpu, summary, batches, listed = run_scanner(options.runner, options.program, options.root,
                                                             run == options.runs - 1)
        times.append(seconds)
        cpus.append(cpu / seconds)
        faces = listed or faces
        print(f"run {run + 1}: {seconds:.2f} s, {cpu / seconds:.2f} cores busy, {summary}")

    median = statistics.median(times)
    stored = int(summary.get("stored", 0))
    print(f"threads: {os.cpu_count()}")
    print(f"stored {stored}, refused {summary.get('refused')}, failed {summary.get('failed')}")
    print(f"scanner: median {median:.2f} s, {stored / median:.1f} faces/s, "
          f"median {statistics.median(cpus):.2f} cores busy")
    print("batches at (s): " + ", ".join(f"{t:.1f}" for t in batches))

    sequential, failed = run_sequential(options.program, faces)
    print(f"sequential orvfontadder: {sequential:.2f} s for {len(faces)} faces ({failed} failed), "
          f"{len(faces) / sequential:.1f} faces/s")
    print(f"speed-up: {sequential / median:.2f}x")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Answers of the local HTTP service that cost more than a kept text, over
libraries of several sizes: GET /fonts with a query (format, sort), side by
side with the kept plain GET /fonts in the same run; GET /characters (first,
built on the thread pool, then kept); and the latency of GET /service while
10 clients ask for /characters at once, the first time (nothing kept yet);
the helper service has no /service resource, so GET /groups, as cheap an
answer from the same thread, stands in for it. The /characters clients run
in processes of their own, started by a fork server, and drop their answers
as they come: as threads of this process they held Python's lock while
joining their 11.7 MB answers, and as its forks they had it copy its heap
page by page; either way the asking thread waited for itself, not for the
service.
Whole requests on new connections, one client at a time unless said;
medians of several requests.

usage: bench_httpqueries.py [--build build] [--fonts 1215,10000] [--requests 20]"""
import argparse
import multiprocessing
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_extractfeatures import faces, grow, hex_path  # noqa: E402
from bench_fontsjson import fetch  # noqa: E402


def start_service(build, work, count):
    home = os.path.join(work, "home")
    folder = os.path.join(home, ".local", "share", ".orvane")
    os.makedirs(folder)
    os.makedirs(os.path.join(work, "empty"))
    adder = os.path.join(build, "bin", "orvfontadder")
    database = os.path.join(folder, "vez.db")
    subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
    for face in faces():
        subprocess.run([adder, "-d", database, "-i", hex_path(face), "--useReducedCharset"], capture_output=True)
    grow(database, count)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
               QT_QPA_PLATFORM="offscreen")
    service = subprocess.Popen([os.path.join(build, "tests", "orv_fontservice"), os.path.join(work, "empty"),
                                str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=env)
    line = service.stdout.readline().decode()
    while line and not line.startswith("PORT "):
        line = service.stdout.readline().decode()
    if not line:
        raise RuntimeError("the service did not start")
    return service, int(line.split()[1])


def median_ms(port, path, requests):
    samples = []
    for _ in range(requests):
        elapsed, status, _ = fetch(port, path)
        if status != 200:
            raise RuntimeError(f"{path} answered {status}")
        samples.append(elapsed)
    return statistics.median(samples) * 1000


def drain(port, path, results):
    """One whole request on a new connection, its answer read into one
    buffer used again and again and dropped; puts (seconds, status) on
    results."""
    begin = time.perf_counter()
    head = b""
    with socket.create_connection(("127.0.0.1", port), timeout=120) as connection:
        connection.sendall(("GET %s HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n"
                            % (path, port)).encode())
        buffer = bytearray(1 << 20)
        while True:
            count = connection.recv_into(buffer)
            if not count:
                break
            if len(head) < 32:
                head += bytes(buffer[:min(count, 32)])
    elapsed = time.perf_counter() - begin
    parts = head.split(b" ", 2)
    results.put((elapsed, int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0))


def service_latency_during_characters(port, clients=10):
    """/groups asked again and again while the clients' first /characters
    requests run; the latencies of those asks."""
    # Not forked from this process: its heap, shared with ten children, would
    # be copied page by page as it goes on, a storm of page faults that
    # holds the asking process for hundreds of milliseconds.
    context = multiprocessing.get_context("forkserver")
    results = context.Queue()
    processes = [context.Process(target=drain, args=(port, "/characters", results)) for _ in range(clients)]
    for process in processes:
        process.start()
    latencies = []
    characters = []
    while len(characters) < clients:
        elapsed, status, _ = fetch(port, "/groups")
        if status == 200:
            latencies.append(elapsed)
        time.sleep(0.01)
        while not results.empty():
            characters.append(results.get())
        if not any(process.is_alive() for process in processes) and results.empty():
            break
    for process in processes:
        process.join()
    return latencies, characters


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--fonts", default="1215,10000")
    parser.add_argument("--requests", type=int, default=20)
    options = parser.parse_args()
    build = os.path.abspath(options.build)

    for count in [int(n) for n in options.fonts.split(",")]:
        work = tempfile.mkdtemp(prefix="orvhttpqueries-")
        service = None
        try:
            service, port = start_service(build, work, count)
            # The first /characters requests, while /service is asked.
            latencies, characters = service_latency_during_characters(port)
            print(f"{count} fonts:")
            print(f"  GET /groups while 10 first GET /characters run: median "
                  f"{statistics.median(latencies) * 1000:.1f} ms, max {max(latencies) * 1000:.1f} ms "
                  f"({len(latencies)} asks); /characters answered in median "
                  f"{statistics.median(e for e, _ in characters) * 1000:.0f} ms, statuses "
                  f"{sorted(set(s for _, s in characters))}")
            print(f"  GET /characters, kept: median {median_ms(port, '/characters', options.requests):.1f} ms")
            fetch(port, "/fonts")
            plain = median_ms(port, "/fonts", options.requests)
            print(f"  GET /fonts (kept): median {plain:.1f} ms, {1000 / plain:.0f} requests/s")
            for query in ("/fonts?format=TrueType", "/fonts?sort_by=id", "/fonts?sort_by=familyName&order=desc"):
                first, _, _ = fetch(port, query)
                ms = median_ms(port, query, options.requests)
                print(f"  GET {query}: first (assembled from kept font texts) {first * 1000:.1f} ms, "
                      f"then median {ms:.1f} ms, {1000 / ms:.0f} requests/s ({plain / ms:.2f} of the kept "
                      f"/fonts rate)")
        finally:
            if service:
                service.stdin.close()
                service.wait(60)
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

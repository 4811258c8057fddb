#!/usr/bin/env python3
"""Throughput of the local HTTP service's GET /service.

Usage: bench_httpservice.py [--service PATH] [--clients N] [--seconds S] [--runs R]

Starts the service program (default build/tests/orv_restservice) and lets N
clients (default 50, each a process of its own) ask GET /service for S
seconds (default 10), each request on a new connection as the service
closes every connection after its answer. Prints requests per second and
the median and 99th percentile time per request for each of R runs
(default 3) and the median over the runs. A benchmark, not a test: it
asserts nothing but that every answer was 200. Loopback only.
"""
import argparse
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SERVICE = os.path.join(HERE, "..", "build", "tests", "orv_restservice")


def client(args):
    port, until = args
    request = b"GET /service HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port
    times = []
    bad = 0
    while time.monotonic() < until:
        start = time.monotonic()
        data = b""
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(request)
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            s.close()
        except OSError:
            pass
        times.append(time.monotonic() - start)
        if not data.startswith(b"HTTP/1.1 200 OK\r\n"):
            bad += 1
            if bad <= 3:
                print("bad answer:", data[:60])
    return times, bad


def one_run(port, clients, seconds):
    with multiprocessing.Pool(clients) as pool:
        # Start together: every client gets the same end time.
        until = time.monotonic() + 0.5 + seconds
        started = time.monotonic() + 0.5
        results = pool.map(client, [(port, until)] * clients)
    elapsed = time.monotonic() - started
    times = sorted(t for r in results for t in r[0])
    bad = sum(r[1] for r in results)
    return len(times) / elapsed, statistics.median(times), times[int(len(times) * 0.99)], bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=DEFAULT_SERVICE)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    service = subprocess.Popen([args.service], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    port = int(service.stdout.readline().split()[1])
    rates = []
    try:
        for run in range(args.runs):
            rate, median, p99, bad = one_run(port, args.clients, args.seconds)
            rates.append(rate)
            print("run %d: %.0f requests/s, median %.2f ms, 99th percentile %.2f ms, %d answers not 200"
                  % (run + 1, rate, median * 1000, p99 * 1000, bad))
    finally:
        service.stdin.close()
        service.wait(timeout=10)
    print("median over %d runs: %.0f requests/s (%d clients, %.0f s each, new connection per request)"
          % (args.runs, statistics.median(rates), args.clients, args.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())

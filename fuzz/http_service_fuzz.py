#!/usr/bin/env python3
"""Sends malformed and random requests to the local HTTP service.

Usage: http_service_fuzz.py [--service PATH] [--requests N] [--workers N]
                            [--seed S] [--left-open N] [--log FILE]

Starts the service program (default build/tests/orv_restservice, the HTTP
service with its "/service" resource), then sends N requests (default
10000) from several workers at once: valid requests with bytes flipped,
cut, repeated or inserted, random bytes, broken request lines and headers,
bad chunk sizes, huge or negative lengths, long paths and header blocks,
pipelined requests, and a few connections that send half a request and then
say nothing (closed by the service's idle limit). Each client half-closes
after sending and waits up to 40 s for the service to close. At the end:
the service must still run and answer GET /service at once, and every
answer must begin with a status line. Prints the answers by status, the
slowest exchange and the service's resident memory along the way. Exit
code 1 when the service died, hung or answered something that is no HTTP.
The service's standard error goes to FILE when given (to read a sanitizer's
report from a build with ORV_SANITIZE=ON). Not part of the tests; only
loopback is used.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_SERVICE = os.path.join(HERE, "..", "build", "tests", "orv_restservice")

VALID = [
    b"GET /service HTTP/1.1\r\nHost: localhost:%d\r\n\r\n",
    b"GET /service/ HTTP/1.0\r\n\r\n",
    b"POST /service/copyToClipboard HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n"
    b"Content-Length: 11\r\n\r\nhello world",
    b"POST /service/launchFontManager HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
    b"OPTIONS /service HTTP/1.1\r\nHost: [::1]:1\r\nOrigin: http://example.org\r\n\r\n",
    b"PUT /service HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    b"GET /fonts?id=1,2,3&q=a+b%20c HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"DELETE /service/x HTTP/1.1\r\nHost: localhost\r\n\r\n",
    b"PATCH /service HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        kind = rng.randrange(6)
        if not data:
            data += bytes([rng.randrange(256)])
            continue
        pos = rng.randrange(len(data))
        if kind == 0:
            data[pos] ^= 1 << rng.randrange(8)
        elif kind == 1:
            data[pos] = rng.randrange(256)
        elif kind == 2:
            del data[pos:pos + rng.randint(1, 16)]
        elif kind == 3:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
        elif kind == 4:
            piece = data[pos:pos + rng.randint(1, 32)]
            data[pos:pos] = piece * rng.randint(1, 50)
        else:
            data[pos:pos] = rng.choice([b"\r\n", b"\n", b"\0", b":", b" ", b"%", b"%00", b"\r\n\r\n",
                                        b"\xff\xfe", b"Content-Length: 5\r\n", b"Transfer-Encoding: chunked\r\n"])
    return bytes(data)


def generate(rng, port):
    kind = rng.randrange(14)
    base = rng.choice(VALID).replace(b"%d", str(port).encode())
    if kind <= 5:
        return "mutated", mutate(rng, base)
    if kind == 6:
        return "random bytes", bytes(rng.randrange(256) for _ in range(rng.randint(0, 4096)))
    if kind == 7:
        return "cut short", base[:rng.randrange(len(base))]
    if kind == 8:
        method = rng.choice([b"GET", b"POST", b"BREW", b"M-SEARCH", b"CONNECT", b"PRI", b"G\0T", b"", b"get"])
        target = rng.choice([b"/service", b"*", b"", b"http://evil.example/service", b"/" + b"a" * rng.randint(2000, 2100),
                             b"/service/%zz", b"/service/\xc3\x28", b"//", b"/service?" + b"&" * 3000])
        version = rng.choice([b"HTTP/1.1", b"HTTP/1.0", b"HTTP/2.0", b"HTTP/9.9", b"HTTP/1", b"", b"HTTP/1.1 extra"])
        return "request line", method + b" " + target + b" " + version + b"\r\n\r\n"
    if kind == 9:
        length = rng.choice([b"-1", b"99999999999999999999", b"1048577", b"0x10", b"5, 6", b"", b"4294967296"])
        return "content length", b"POST /service/copyToClipboard HTTP/1.1\r\nContent-Length: " + length + b"\r\n\r\nabcde"
    if kind == 10:
        size = rng.choice([b"zz", b"-5", b"ffffffffffffffffff", b"100000", b"5;ext=1", b""])
        return "chunk size", (b"POST /service/copyToClipboard HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                              + size + b"\r\nhello\r\n0\r\n\r\n")
    if kind == 11:
        count = rng.choice([1, 100, 2000])
        headers = b"".join(b"X-%d: %s\r\n" % (i, b"v" * rng.randint(0, 100)) for i in range(count))
        return "many headers", b"GET /service HTTP/1.1\r\n" + headers + b"\r\n"
    if kind == 12:
        return "pipelined", b"".join(rng.choice(VALID).replace(b"%d", b"1") for _ in range(rng.randint(2, 10)))
    body = bytes(rng.randrange(256) for _ in range(rng.randint(0, 200000)))
    return "big body", b"POST /service/copyToClipboard HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body


def exchange(port, payload, rng, leave_open=False):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=45)
    received = b""
    try:
        pos = 0
        while pos < len(payload):
            step = rng.randint(1, max(1, len(payload) - pos)) if rng.random() < 0.3 else len(payload) - pos
            try:
                s.sendall(payload[pos:pos + step])
            except OSError:
                break
            pos += step
        if not leave_open:
            try:
                s.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return None, time.monotonic() - start
            except OSError:
                break
            if not chunk:
                break
            received += chunk
    finally:
        s.close()
    return received, time.monotonic() - start


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--service", default=DEFAULT_SERVICE)
    parser.add_argument("--requests", type=int, default=10000)
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--left-open", type=int, default=20)
    parser.add_argument("--log")
    args = parser.parse_args()

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    log = open(args.log, "wb") if args.log else subprocess.DEVNULL
    service = subprocess.Popen([args.service], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=log, env=env)
    line = service.stdout.readline().decode().split()
    port = int(line[1])
    # Launch lines on standard output must not fill the pipe.
    threading.Thread(target=lambda: service.stdout.read(), daemon=True).start()
    print("service pid %d on port %d" % (service.pid, port))

    master = random.Random(args.seed)
    cases = [generate(master, port) for _ in range(args.requests)]
    open_cases = set(master.sample(range(args.requests), min(args.left_open, args.requests)))
    statuses = collections.Counter()
    kinds = collections.Counter()
    failures = []
    slowest = (0.0, None)
    memory = [("start", rss_kib(service.pid))]
    lock = threading.Lock()
    done = [0]

    def run(index):
        kind, payload = cases[index]
        rng = random.Random(args.seed * 1000003 + index)
        received, seconds = exchange(port, payload, rng, leave_open=index in open_cases)
        with lock:
            nonlocal slowest
            kinds[kind] += 1
            if received is None:
                failures.append((kind, "no close within 45 s", payload[:80]))
            elif received and not received.startswith(b"HTTP/1.1 "):
                failures.append((kind, "not HTTP: %r" % received[:40], payload[:80]))
            else:
                statuses[received.split(b" ", 2)[1].decode() if received else "closed, nothing"] += 1
            if seconds > slowest[0] and index not in open_cases:
                slowest = (seconds, kind)
            done[0] += 1
            if done[0] in (500, args.requests // 2):
                memory.append(("after %d" % done[0], rss_kib(service.pid)))

    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        list(pool.map(run, range(args.requests)))
    elapsed = time.monotonic() - started
    memory.append(("after %d" % args.requests, rss_kib(service.pid)))

    alive = service.poll() is None
    check_start = time.monotonic()
    answer, _ = exchange(port, VALID[0].replace(b"%d", str(port).encode()), random.Random(0)) if alive else (None, 0)
    check_seconds = time.monotonic() - check_start
    for _ in range(3):
        time.sleep(1)
    memory.append(("idle 3 s later", rss_kib(service.pid) if service.poll() is None else -1))
    service.stdin.close()
    try:
        code = service.wait(timeout=10)
    except subprocess.TimeoutExpired:
        service.kill()
        code = "hung at exit"

    print("requests: %d in %.1f s (%d workers, %d left open)" % (args.requests, elapsed, args.workers, len(open_cases)))
    print("kinds: " + ", ".join("%s %d" % kv for kv in sorted(kinds.items())))
    print("answers: " + ", ".join("%s %d" % kv for kv in sorted(statuses.items())))
    print("slowest exchange (not left open): %.2f s (%s)" % slowest)
    print("resident memory (KiB): " + ", ".join("%s %d" % m for m in memory))
    print("service alive after the run: %s; GET /service afterwards: %r in %.3f s; exit code %s"
          % (alive, (answer or b"")[:15], check_seconds, code))
    for failure in failures[:20]:
        print("FAILURE:", failure)
    ok = alive and answer is not None and answer.startswith(b"HTTP/1.1 200 OK") and not failures and code == 0
    print("OK" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""GET /fonts of the local HTTP service over a library of N fonts, side by
side with the same JSON bytes served as a static file by Python's
http.server on the same machine. Whole requests (connect, ask, read to the
end), one after the other; prints the median time per request of each and
the answer size.

usage: bench_fontsjson.py [--build build] [--fonts 10000] [--requests 30]"""
import argparse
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


def fetch(port, path):
    """One whole request on a new connection, read to the server's close in
    large pieces (the service's answers carry no length), the same way for
    both servers."""
    begin = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=120) as connection:
        connection.sendall(("GET %s HTTP/1.1\r\nHost: localhost:%d\r\nConnection: close\r\n\r\n"
                            % (path, port)).encode())
        pieces = []
        while True:
            piece = connection.recv(1 << 20)
            if not piece:
                break
            pieces.append(piece)
    elapsed = time.perf_counter() - begin
    answer = b"".join(pieces)
    head, _, body = answer.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head else 0
    return elapsed, status, body


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--requests", type=int, default=30)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    adder = os.path.join(build, "bin", "orvfontadder")

    work = tempfile.mkdtemp(prefix="orvfontsjson-")
    service = static = None
    try:
        home = os.path.join(work, "home")
        folder = os.path.join(home, ".local", "share", ".orvane")
        os.makedirs(folder)
        os.makedirs(os.path.join(work, "empty"))
        database = os.path.join(folder, "vez.db")
        subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
        for face in faces():
            subprocess.run([adder, "-d", database, "-i", hex_path(face), "--useReducedCharset"], capture_output=True)
        grow(database, options.fonts)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   QT_QPA_PLATFORM="offscreen")
        service = subprocess.Popen([os.path.join(build, "tests", "orv_fontservice"), os.path.join(work, "empty"),
                                    str(options.fonts)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env)
        line = service.stdout.readline().decode()
        while line and not line.startswith("PORT "):
            line = service.stdout.readline().decode()
        if not line:
            print("the service did not start")
            return 1
        port = int(line.split()[1])

        built, status, body = fetch(port, "/fonts")
        if status != 200:
            print("GET /fonts answered", status)
            return 1
        static_folder = os.path.join(work, "static")
        os.makedirs(static_folder)
        with open(os.path.join(static_folder, "fonts.json"), "wb") as out:
            out.write(body)
        static_port = free_port()
        static = subprocess.Popen([sys.executable, "-m", "http.server", str(static_port), "--bind", "127.0.0.1",
                                   "--directory", static_folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                fetch(static_port, "/fonts.json")
                break
            except OSError:
                time.sleep(0.05)

        results = {}
        for name, target_port, path in (("service GET /fonts", port, "/fonts"),
                                        ("http.server static file", static_port, "/fonts.json")):
            samples = []
            for _ in range(options.requests):
                elapsed, status, data = fetch(target_port, path)
                if status != 200 or len(data) != len(body):
                    print(name, "answered", status, len(data))
                    return 1
                samples.append(elapsed)
            results[name] = samples
        print(f"{options.fonts} fonts, answer {len(body)} bytes ({len(body) / 1048576:.1f} MiB), "
              f"{options.requests} requests each:")
        print(f"  service, first GET /fonts (text built): {built * 1000:.1f} ms")
        for name, samples in results.items():
            print(f"  {name}: median {statistics.median(samples) * 1000:.1f} ms "
                  f"(min {min(samples) * 1000:.1f}, max {max(samples) * 1000:.1f})")
    finally:
        if static:
            static.terminate()
            static.wait()
        if service:
            service.stdin.close()
            service.wait(60)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

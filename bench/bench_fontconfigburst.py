#!/usr/bin/env python3
"""SIGTERM and request times while fontconfig reads a burst into a large font folder.

Usage: bench_fontconfigburst.py [--orvane PATH ...] [--rounds N] [--fonts N] [--burst N] [--gap S] [--after S]
                                [--without-fc-cache]

Makes a user of its own (temporary HOME, XDG folders, runtime folder and a
fontconfig that reads only the user's font folder) with --fonts (default
2000) copies of Debian font files under distinct names in
$XDG_DATA_HOME/fonts, a library of one face (so that the first start does
not scan the folder) and fontconfig's caches made. Each round starts the
real service (Orvane --async --dontStartNativeFM), copies --burst (default
100) more Debian fonts into the folder, --gap seconds apart (default 0.05),
and meanwhile asks GET /groups over and over, each on a new connection;
--after seconds (default 2) after the last copy it sends SIGTERM and times
the service's end. A request still unanswered then counts with the time it
has waited so far. Then the folder, the library and fontconfig's caches are put back as
they were for the next round. Each --orvane given (build/bin/Orvane by
default; give the old and the new build to compare them) runs --rounds
rounds (default 3), in turn. With --without-fc-cache the service finds
no fc-cache on its PATH (a folder of links to every other program there). Prints per round the SIGTERM time and the
median and longest request, and per program the medians over its rounds.
A check by use, not a CI test: a round takes a minute or more. Loopback
only.
"""
import argparse
import http.client
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_installedfonts import debian_fonts, make_user  # noqa: E402
from bench_userdatawrites import service_pids, start  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")


def timed_request(port, path):
    began = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        reply.read()
        status = reply.status
    except OSError:
        status = 0
    finally:
        connection.close()
    return time.monotonic() - began, status


def prepare(root, orvane, count, available):
    env = make_user(root, [])
    folder = os.path.join(root, "data", "fonts")
    for number in range(count):
        source = available[number % len(available)]
        shutil.copy(source, os.path.join(folder, "c%04d-%s" % (number, os.path.basename(source))))
    library = os.path.join(root, "data", ".orvane")
    os.makedirs(library, exist_ok=True)
    adder = os.path.join(os.path.dirname(os.path.abspath(orvane)), "orvfontadder")
    database = os.path.join(root, "vez.db.template")
    subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
    subprocess.run([adder, "-d", database, "-i", available[0], "--useReducedCharset"], check=True,
                   capture_output=True)
    return env


def reset(root, env):
    """The folder, the library and fontconfig's caches as before a round."""
    folder = os.path.join(root, "data", "fonts")
    for name in os.listdir(folder):
        if name.startswith("burst-"):
            os.remove(os.path.join(folder, name))
    library = os.path.join(root, "data", ".orvane")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    shutil.copy(os.path.join(root, "vez.db.template"), os.path.join(library, "vez.db"))
    subprocess.run(["fc-cache"], env=env, check=False, capture_output=True)


def one_round(orvane, root, env, service_env, burst, gap, after, available, number):
    reset(root, env)
    port = start(orvane, service_env)
    time.sleep(1.0)
    latencies = []
    failed = [0]
    asking = [None]
    stop_event = threading.Event()

    def ask():
        while not stop_event.is_set():
            asking[0] = time.monotonic()
            seconds, status = timed_request(port, "/groups")
            asking[0] = None
            if stop_event.is_set():
                break
            if status == 200:
                latencies.append(seconds)
            else:
                failed[0] += 1
            time.sleep(0.05)

    asker = threading.Thread(target=ask, daemon=True)
    asker.start()
    folder = os.path.join(root, "data", "fonts")
    for index in range(burst):
        source = available[(number * burst + index) % len(available)]
        shutil.copy(source, os.path.join(folder, "burst-%d-%03d-%s" % (number, index, os.path.basename(source))))
        time.sleep(gap)
    time.sleep(after)
    pids = service_pids(orvane, root)
    stop_event.set()
    began = time.monotonic()
    # A request still unanswered when SIGTERM goes has waited this long at least.
    pending = asking[0]
    if pending is not None:
        latencies.append(began - pending)
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    while service_pids(orvane, root):
        if time.monotonic() - began > 300:
            for pid in service_pids(orvane, root):
                os.kill(pid, signal.SIGKILL)
            break
        time.sleep(0.02)
    ended = time.monotonic() - began
    asker.join(timeout=130)
    return {"sigterm": ended, "requests": len(latencies), "failed": failed[0],
            "median": statistics.median(latencies) if latencies else float("nan"),
            "longest": max(latencies) if latencies else float("nan")}


def hide_fc_cache(root, env):
    """The service's PATH: links to every program of PATH but fc-cache."""
    folder = os.path.join(root, "bin-without-fc-cache")
    os.makedirs(folder, exist_ok=True)
    for each in env.get("PATH", "").split(os.pathsep):
        if not os.path.isdir(each):
            continue
        for name in os.listdir(each):
            link = os.path.join(folder, name)
            if name != "fc-cache" and not os.path.lexists(link):
                os.symlink(os.path.join(each, name), link)
    service_env = dict(env)
    service_env["PATH"] = folder
    return service_env


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", action="append")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--fonts", type=int, default=2000)
    parser.add_argument("--burst", type=int, default=100)
    parser.add_argument("--gap", type=float, default=0.05)
    parser.add_argument("--after", type=float, default=2.0)
    parser.add_argument("--keep", action="store_true", help="keep the temporary user folder")
    parser.add_argument("--without-fc-cache", action="store_true", help="no fc-cache on the service's PATH")
    args = parser.parse_args()
    programs = args.orvane or [DEFAULT_ORVANE]
    available = debian_fonts()
    root = tempfile.mkdtemp(prefix="orv-fcburst-")
    try:
        env = prepare(root, programs[0], args.fonts, available)
        service_env = hide_fc_cache(root, env) if args.without_fc_cache else env
        summary = {program: [] for program in programs}
        for number in range(args.rounds):
            for program in programs:
                result = one_round(program, root, env, service_env, args.burst, args.gap, args.after, available, number)
                summary[program].append(result)
                print("%s round %d: SIGTERM %.2f s; GET /groups: %d answered, median %.3f s, longest %.2f s, "
                      "%d failed; load %.1f" % (program, number + 1, result["sigterm"], result["requests"],
                                                result["median"], result["longest"], result["failed"],
                                                os.getloadavg()[0]), flush=True)
        for program, results in summary.items():
            print("%s: median of %d rounds: SIGTERM %.2f s, median request %.3f s, longest request %.2f s" % (
                program, len(results), statistics.median(r["sigterm"] for r in results),
                statistics.median(r["median"] for r in results),
                statistics.median(r["longest"] for r in results)), flush=True)
    finally:
        for program in programs:
            for pid in service_pids(program, root):
                os.kill(pid, signal.SIGKILL)
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

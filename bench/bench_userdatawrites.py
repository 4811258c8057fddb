#!/usr/bin/env python3
"""Notes written over HTTP while other clients change the same fonts' groups.

Usage: bench_userdatawrites.py [--orvane PATH] [--faces N] [--writes W] [--members C]

Starts the real service (build/bin/Orvane --async) for a user of its own
(temporary HOME, XDG folders and a fontconfig that lists only a folder of N
Debian faces, default 40 or as many as there are, which the fresh library
scans), makes C user groups (default 6) and then, at once:
  - one client PATCHes /fonts/<id> {"userNote": ...} W times (default 1200)
    over 10 fonts and reads each font back with GET right after the 204;
  - C clients, one per group, add and remove those fonts to and from their
    group through /group_memberships.
It counts reads after a 204 that show another note than the one answered
and notes answered 204 that user.db does not hold right after; then it ends
the service with SIGTERM, starts it again and counts fonts whose note is not
the last one answered 204 and group memberships that differ from the last
answered change. Exits 1 when any count is not 0. A check by use for the
lead and for regressions, not a CI test: it takes about a minute. Loopback
only.
"""
import argparse
import http.client
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")
FACE_FOLDERS = ["/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation2"]


def request(port, method, path, body=None, timeout=60):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, json.dumps(body) if body is not None else None, headers)
        reply = connection.getresponse()
        data = reply.read()
        return reply.status, data
    finally:
        connection.close()


def make_user(root, faces):
    env = dict(os.environ)
    for name in ("home", "data", "config", "cache", "fonts"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.chmod(runtime, 0o700)
    files = []
    for folder in FACE_FOLDERS:
        files += sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".ttf"))
    for path in files[:faces]:
        shutil.copy(path, os.path.join(root, "fonts"))
    conf = os.path.join(root, "fonts.conf")
    with open(conf, "w") as out:
        out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                  '<fontconfig>\n  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n</fontconfig>\n'
                  % (os.path.join(root, "fonts"), os.path.join(root, "cache", "fontconfig")))
    env.update(HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_RUNTIME_DIR=runtime, FONTCONFIG_FILE=conf, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env, min(faces, len(files))


def start(orvane, env):
    output = subprocess.run([orvane, "--async", "--dontStartNativeFM"], env=env, capture_output=True,
                            text=True, timeout=120)
    for line in output.stdout.splitlines():
        if line.startswith("Port:"):
            port = int(line.split()[1])
            if port > 0:
                return port
    sys.exit("the service did not start: %s %s" % (output.stdout, output.stderr))


def service_pids(orvane, root):
    """The service processes of this user: the program, with our folders in its environment."""
    pids = []
    target = os.path.realpath(orvane)
    marker = ("XDG_DATA_HOME=" + os.path.join(root, "data")).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != target:
                continue
            with open("/proc/%s/environ" % entry, "rb") as env:
                if marker in env.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def stop(orvane, root):
    pids = service_pids(orvane, root)
    for pid in pids:
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 60
    while service_pids(orvane, root):
        if time.monotonic() > deadline:
            sys.exit("the service did not end within 60 s of SIGTERM")
        time.sleep(0.1)
    return len(pids)


def wait_for_library(port, count):
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        status, data = request(port, "GET", "/fonts")
        if status == 200 and len(json.loads(data)) >= count:
            return [font["id"] for font in json.loads(data)]
        time.sleep(0.5)
    sys.exit("the library did not reach %d fonts" % count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--faces", type=int, default=40)
    parser.add_argument("--writes", type=int, default=1200)
    parser.add_argument("--members", type=int, default=6)
    parser.add_argument("--keep", action="store_true", help="keep the temporary user folder")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="orv-userdata-")
    env, faces = make_user(root, args.faces)
    started = False
    try:
        port = start(args.orvane, env)
        started = True
        ids = sorted(wait_for_library(port, faces))[:10]
        print("library: %d fonts; notes on fonts %s" % (faces, ids))
        groups = []
        for k in range(args.members):
            status, data = request(port, "POST", "/groups", {"name": "race %d" % k})
            if status != 201:
                sys.exit("POST /groups answered %d" % status)
            groups.append(json.loads(data)["id"])

        done = threading.Event()
        last_note = {}
        stale = []
        failures = []
        membership = {}  # (group, font) -> True/False, the last change answered
        membership_lock = threading.Lock()
        counts = {"notes": 0, "memberships": 0}

        user_db = os.path.join(root, "data", ".orvane", "user.db")
        not_stored = []

        def note_client():
            # Each note's text is its own: right after its 204 one font row of user.db points at it.
            database = sqlite3.connect("file:%s?mode=ro" % user_db, uri=True, timeout=30)
            try:
                for i in range(args.writes):
                    font = ids[i % len(ids)]
                    note = "note %d of font %d" % (i, font)
                    status, _ = request(port, "PATCH", "/fonts/%d" % font, {"userNote": note})
                    if status != 204:
                        failures.append("PATCH %d answered %d" % (font, status))
                        continue
                    last_note[font] = note
                    counts["notes"] += 1
                    status, data = request(port, "GET", "/fonts/%d" % font)
                    shown = json.loads(data).get("userNote") if status == 200 else None
                    if shown != note:
                        stale.append("after %r the read showed %r" % (note, shown))
                    rows = database.execute("SELECT COUNT(*) FROM font JOIN note ON font.id_note = note.id"
                                            " WHERE note.text = ?", (note,)).fetchone()[0]
                    if rows != 1:
                        not_stored.append("%r is on %d font rows of user.db" % (note, rows))
            finally:
                database.close()
                done.set()

        def member_client(group, seed):
            rng = random.Random(seed)
            while not done.is_set():
                font = rng.choice(ids)
                if rng.random() < 0.5:
                    status, _ = request(port, "POST", "/group_memberships", {"groupId": group, "fontId": font})
                    member = True
                    expected = 200
                else:
                    status, _ = request(port, "DELETE", "/group_memberships/%d;%d" % (group, font))
                    member = False
                    expected = 204
                if status != expected:
                    failures.append("membership %d;%d answered %d" % (group, font, status))
                    continue
                with membership_lock:
                    membership[(group, font)] = member
                    counts["memberships"] += 1

        threads = [threading.Thread(target=note_client)]
        threads += [threading.Thread(target=member_client, args=(group, group)) for group in groups]
        begin = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("%d notes and %d membership changes answered in %.1f s; %d requests refused"
              % (counts["notes"], counts["memberships"], time.monotonic() - begin, len(failures)))
        for line in failures[:5]:
            print("  " + line)
        print("reads after a 204 showing another note: %d of %d" % (len(stale), counts["notes"]))
        for line in stale[:5]:
            print("  " + line)
        print("notes answered 204 that are not in user.db right after: %d of %d" % (len(not_stored), counts["notes"]))
        for line in not_stored[:5]:
            print("  " + line)

        stop(args.orvane, root)
        started = False
        port = start(args.orvane, env)
        started = True
        wait_for_library(port, faces)
        older = []
        for font in ids:
            status, data = request(port, "GET", "/fonts/%d" % font)
            shown = json.loads(data).get("userNote") if status == 200 else None
            if font in last_note and shown != last_note[font]:
                older.append("font %d: %r, last answered %r" % (font, shown, last_note[font]))
        print("notes after SIGTERM and restart that are not the last answered: %d of %d fonts"
              % (len(older), len(last_note)))
        for line in older[:5]:
            print("  " + line)
        wrong = []
        for group in groups:
            status, data = request(port, "GET", "/group_memberships?groupId=%d" % group)
            members = {entry["fontId"] for entry in json.loads(data)} if status == 200 else set()
            for font in ids:
                expected = membership.get((group, font), False)
                if (font in members) != expected:
                    wrong.append("group %d font %d: member %s, last answered %s"
                                 % (group, font, font in members, expected))
        print("memberships after restart that differ from the last answered change: %d of %d"
              % (len(wrong), len(groups) * len(ids)))
        for line in wrong[:5]:
            print("  " + line)
        return 1 if stale or not_stored or older or wrong or failures else 0
    finally:
        if started:
            stop(args.orvane, root)
        if args.keep:
            print("kept:", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

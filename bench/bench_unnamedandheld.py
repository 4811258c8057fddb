#!/usr/bin/env python3
"""Requests that name nothing, and many writes while another program holds user.db.

Usage: bench_unnamedandheld.py [--orvane PATH] [--rounds R] [--writes W] [--holds S,S,...]

Starts the real service (build/bin/Orvane --async) for a user of its own
(temporary HOME and XDG folders, a fontconfig that lists only a folder of 12
Debian faces, which the fresh library scans), makes a user group of three
fonts and a note, then:
  - R rounds (default 3) of every route with a filter that names nothing
    (unknown and non-numeric group, id, groupId, fontId): each answer's
    status, and after each request the dumps of vez.db and user.db (the
    sqlite3 program) compared with those before; after the rounds the service
    ends with SIGTERM, starts again and the dumps and the listing are
    compared once more;
  - for each hold (default 2 and 30 s): sqlite3 holds user.db with BEGIN
    EXCLUSIVE while W clients (default 150) PATCH the note and hidden flag of
    10 fonts within the first second, each note its own, and a reader polls
    GET /groups, GET /fonts?limit=-1 and GET /fonts/<id> every 50 ms; every
    read must be 200 within 1 s, every write 204 or refused with a reason in
    its body, and each font must show, in the answers and after a restart,
    the note and flag of one write answered 204 (or what it had), both from
    that one write.
Prints the counts and times; exits 1 when any check fails. A check by use,
not a CI test: it takes a few minutes. Loopback only.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_userdatawrites import make_user, request, start, stop, wait_for_library  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")


def dump(path):
    output = subprocess.run(["sqlite3", "-readonly", path, ".dump"], capture_output=True, text=True, timeout=120)
    if output.returncode != 0:
        return "unreadable: " + output.stderr.strip()
    return hashlib.sha256(output.stdout.encode()).hexdigest()


def unnamed_requests(group, font):
    """(method, path, body, expected statuses) with a filter that names nothing.

    A change refused for a group or a membership id that names nothing says
    why in its body; the other refusals carry none."""
    rows = []
    for value in ("999999", "abc"):
        # A change reads its query strictly: a value that is no id is
        # refused (400) before any lookup.
        change = {404} if value.isdigit() else {400}
        rows += [
            ("GET", "/fonts?group=%s" % value, None, {200}),
            ("GET", "/fonts?id=%s" % value, None, {200}),
            ("DELETE", "/fonts?group=%s" % value, None, change),
            ("DELETE", "/fonts?id=%s" % value, None, change),
            ("POST", "/fonts/activity_change?group=%s" % value, {"activityType": 0}, change),
            ("POST", "/fonts/activity_change?group=%s" % value, {"activityType": 2}, change),
            ("POST", "/fonts/activity_change?id=%s" % value, {"activityType": 0}, change),
            ("GET", "/group_memberships?groupId=%s" % value, None, {200}),
            ("GET", "/group_memberships?fontId=%s" % value, None, {200}),
            ("DELETE", "/group_memberships?groupId=%s" % value, None, change),
            ("DELETE", "/group_memberships?fontId=%s" % value, None, change),
            ("DELETE", "/group_memberships?groupId=%d&fontId=%s" % (group, value), None, change),
            ("DELETE", "/group_memberships?groupId=%s&fontId=%d" % (value, font), None, change),
            ("POST", "/group_memberships", {"groupId": value, "fontId": font}, {400}),
            ("POST", "/group_memberships", {"groupId": group, "fontId": value}, {400}),
            ("GET", "/text-previews?fontId=%s&pixelSize=20&text=Ab" % value, None, {404}),
            ("GET", "/character-previews?fontId=%s&pixelSize=20&text=A" % value, None, {404}),
        ]
    rows += [
        ("DELETE", "/fonts?group=", None, {400}),
        ("DELETE", "/fonts/abc", None, {404}),
        ("GET", "/fonts/999999", None, {404}),
        ("PATCH", "/fonts/999999", {"userNote": "x"}, {400}),
        ("DELETE", "/fonts/999999", None, {400}),
        ("POST", "/fonts/999999/reveal", None, {404}),
        ("GET", "/groups/999999", None, {404}),
        ("PUT", "/groups/999999", {"id": 999999, "name": "x"}, {404}),
        ("DELETE", "/groups/999999", None, {400, 404}),
        ("DELETE", "/groups/abc", None, {404}),
        ("POST", "/group_memberships", {"groupId": 999999, "fontId": font}, {404}),
        ("POST", "/group_memberships", {"groupId": group, "fontId": 999999}, {404}),
        ("DELETE", "/group_memberships/999999;%d" % font, None, {404}),
        ("DELETE", "/group_memberships/%d;999999" % group, None, {404}),
        ("GET", "/characters/999999", None, {404}),
    ]
    return rows


def check_unnamed(args, root, env, port, ids):
    failures = []
    data = os.path.join(root, "data", ".orvane")
    status, made = request(port, "POST", "/groups", {"name": "named"})
    group = json.loads(made)["id"]
    for font in ids[:3]:
        request(port, "POST", "/group_memberships", {"groupId": group, "fontId": font})
    request(port, "PATCH", "/fonts/%d" % ids[0], {"userNote": "kept"})
    time.sleep(1)
    before = (dump(os.path.join(data, "vez.db")), dump(os.path.join(data, "user.db")))
    rows = unnamed_requests(group, ids[0])
    seen = {}
    for number in range(args.rounds):
        for method, path, body, expected in rows:
            status, answer = request(port, method, path, body)
            key = (method, path, json.dumps(body))
            seen.setdefault(key, []).append(status)
            if status not in expected:
                failures.append("%s %s answered %d %s" % (method, path, status, answer[:200]))
            reasoned = method in ("DELETE", "POST") and ("group=" in path or path.startswith("/group_memberships?")
                                                         or path.startswith("/group_memberships/"))
            if status in (400, 404) and reasoned and b"nothing was changed" not in answer:
                failures.append("%s %s: 404 without the reason" % (method, path))
            after = (dump(os.path.join(data, "vez.db")), dump(os.path.join(data, "user.db")))
            if after != before:
                failures.append("%s %s changed the databases" % (method, path))
                before = after
        print("round %d: %d requests, %d failures so far" % (number + 1, len(rows), len(failures)))
    stop(args.orvane, root)
    restarted = (dump(os.path.join(data, "vez.db")), dump(os.path.join(data, "user.db")))
    port = start(args.orvane, env)
    listed = wait_for_library(port, len(ids))
    if restarted != before:
        failures.append("the databases differ after the end")
    if sorted(listed) != sorted(ids):
        failures.append("after a restart the library lists %d fonts, before %d" % (len(listed), len(ids)))
    status, members = request(port, "GET", "/group_memberships?groupId=%d" % group)
    if len(json.loads(members)) != 3:
        failures.append("after a restart the group holds %s" % members)
    status, font = request(port, "GET", "/fonts/%d" % ids[0])
    if json.loads(font).get("userNote") != "kept":
        failures.append("after a restart the note is %r" % json.loads(font).get("userNote"))
    print("unnamed filters: %d requests x %d rounds, then a restart: %d failures"
          % (len(rows), args.rounds, len(failures)))
    return port, failures


def hold_database(path, seconds):
    holder = subprocess.Popen(["sqlite3", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    holder.stdin.write("BEGIN EXCLUSIVE;\n.print held\n")
    holder.stdin.flush()
    if holder.stdout.readline().strip() != "held":
        sys.exit("sqlite3 could not hold %s" % path)
    return holder


def check_hold(args, root, port, ids, seconds, tag):
    failures = []
    fonts = ids[:10]
    user_db = os.path.join(root, "data", ".orvane", "user.db")
    before = {}
    for font in fonts:
        status, data = request(port, "GET", "/fonts/%d" % font)
        record = json.loads(data)
        before[font] = (record.get("userNote"), record.get("isHidden"))

    reads = []
    stop_reading = threading.Event()

    def reader():
        paths = ["/groups", "/fonts?limit=-1", "/fonts/%d" % fonts[0]]
        k = 0
        while not stop_reading.is_set():
            path = paths[k % len(paths)]
            k += 1
            began = time.monotonic()
            try:
                status, _ = request(port, "GET", path, timeout=30)
            except OSError as error:
                status = str(error)
            reads.append((path, status, time.monotonic() - began))
            time.sleep(0.05)

    writes = [None] * args.writes

    def writer(k):
        font = fonts[k % len(fonts)]
        body = {"userNote": "%s write %d" % (tag, k), "isHidden": k % 2 == 1}
        began = time.monotonic()
        try:
            status, data = request(port, "PATCH", "/fonts/%d" % font, body, timeout=600)
        except OSError as error:
            status, data = str(error), b""
        writes[k] = (font, body, status, data, time.monotonic() - began)

    reading = threading.Thread(target=reader)
    reading.start()
    time.sleep(0.3)
    holder = hold_database(user_db, seconds)
    held_at = time.monotonic()
    threads = [threading.Thread(target=writer, args=(k,)) for k in range(args.writes)]
    for thread in threads:
        thread.start()
    sent = time.monotonic() - held_at
    time.sleep(max(0.0, seconds - (time.monotonic() - held_at)))
    holder.stdin.write("ROLLBACK;\n.quit\n")
    holder.stdin.flush()
    holder.wait()
    released = time.monotonic() - held_at
    for thread in threads:
        thread.join()
    answered = time.monotonic() - held_at
    time.sleep(0.3)
    stop_reading.set()
    reading.join()

    slow = [r for r in reads if r[1] != 200 or r[2] >= 1.0]
    for path, status, took in slow[:10]:
        failures.append("read %s: %s in %.2f s" % (path, status, took))
    stored = {}
    counts = {}
    for font, body, status, data, took in writes:
        counts[status] = counts.get(status, 0) + 1
        if status == 204:
            stored.setdefault(font, []).append((body["userNote"], body["isHidden"]))
            continue
        try:
            reason = json.loads(data).get("error") if data else None
        except ValueError:
            reason = None
        if not reason:
            failures.append("write %r answered %s without a reason: %r" % (body, status, data[:200]))
    for font in fonts:
        status, data = request(port, "GET", "/fonts/%d" % font)
        record = json.loads(data)
        shown = (record.get("userNote"), record.get("isHidden"))
        if shown not in stored.get(font, []) and not (font not in stored and shown == before[font]):
            failures.append("font %d shows %r, from no write answered done" % (font, shown))
    notes = subprocess.run(["sqlite3", "-readonly", user_db, "SELECT text FROM note"], capture_output=True,
                           text=True).stdout.split("\n")
    for font, pairs in stored.items():
        if not any(note in notes for note, _ in pairs):
            failures.append("no note of font %d answered done is in user.db" % font)
    reasons = sorted({json.loads(w[3]).get("error", "") for w in writes if w[2] != 204 and w[3]})
    read_times = sorted(r[2] for r in reads)
    print("hold %d s: %d writes sent within %.2f s, released at %.1f s, all answered at %.1f s: %s"
          % (seconds, args.writes, sent, released, answered,
             ", ".join("%s: %d" % (k, v) for k, v in sorted(counts.items(), key=str))))
    print("  reads: %d, all 200: %s, slowest %.3f s, median %.3f s"
          % (len(reads), all(r[1] == 200 for r in reads), read_times[-1] if read_times else -1,
             read_times[len(read_times) // 2] if read_times else -1))
    for reason in reasons:
        print("  refused: %s" % reason)
    return stored, before, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--writes", type=int, default=150)
    parser.add_argument("--holds", default="2,30")
    parser.add_argument("--keep", action="store_true", help="keep the temporary user folder")
    args = parser.parse_args()

    root = tempfile.mkdtemp(prefix="orv-unnamed-")
    env, faces = make_user(root, 12)
    failures = []
    try:
        port = start(args.orvane, env)
        ids = sorted(wait_for_library(port, faces))
        print("library: %d fonts" % len(ids))
        port, found = check_unnamed(args, root, env, port, ids)
        failures += found
        for seconds in [int(s) for s in args.holds.split(",") if s]:
            stored, before, found = check_hold(args, root, port, ids, seconds, "hold %d" % seconds)
            failures += found
            stop(args.orvane, root)
            port = start(args.orvane, env)
            wait_for_library(port, faces)
            for font in ids[:10]:
                status, data = request(port, "GET", "/fonts/%d" % font)
                record = json.loads(data)
                shown = (record.get("userNote"), record.get("isHidden"))
                if shown not in stored.get(font, []) and not (font not in stored and shown == before[font]):
                    failures.append("after a restart font %d shows %r, from no write answered done" % (font, shown))
            print("  after a restart: %d failures so far" % len(failures))
    finally:
        stop(args.orvane, root)
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAIL", failure)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

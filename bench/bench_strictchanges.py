#!/usr/bin/env python3
"""Change requests with queries they do not understand, through the real service.

Usage: bench_strictchanges.py [--orvane PATH] [--rounds R] [--faces N]

Starts the real service (build/bin/Orvane --async) for a user of its own
(temporary HOME and XDG folders, a fontconfig that lists only a folder of N
Debian faces, default 12, which the fresh library scans), makes two user
groups with members and a note, then R rounds (default 3) of every change
request (DELETE /fonts, POST /fonts/activity_change, DELETE /group_memberships
and the changes that read no query) with keys misspelt, unknown, empty and
repeated and values that do not parse: the known slips and a few hundred
made from every key the routes read; and every change with a request target
that is malformed or written other than plainly: a fragment, targets of
65,535, 65,536, 65,537 and 131,072 bytes that start with the sound form, a
query 65,536 bytes longer than the sound one, a trailing "&", a lone "?",
ids with a leading zero or a sign, an escaped ";"; and the forms of what a
query, a body or a request line says: a "%2B" in a family name (a plus,
which no font's name holds), control characters in keys and values, query
bytes that are no UTF-8, bodies with half a UTF-16 surrogate pair, ids in
the path with a sign, a point or a NUL, and request lines without a version
or with another than HTTP/1.0 and HTTP/1.1 (sent on raw sockets). After
each request the dumps of vez.db and user.db (the sqlite3 program), the
fontconfig file the service writes and the activation folders must equal
those before, and the answer must be 400 (404 for an id that names nothing
or a query that selects no font, 414 for a long target) with a JSON reason
naming what was not understood. Then the service ends with SIGTERM, starts again,
and the dumps and the listing are compared once more; last, the forms that
name what they change still change it. Prints the counts; exits 1 when any
check fails. A check by use, not a CI test. Loopback only.
"""
import argparse
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench_userdatawrites import make_user, request, start, stop, wait_for_library  # noqa: E402

DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")

FONT_KEYS = ["group", "limit", "id", "supported_subsets", "foundry", "format", "textual_search_term",
             "textual_search_properties", "serif", "symbol", "monospaced", "font_weight", "font_width",
             "optical_size", "italic_angle"]
DELETE_KEYS = FONT_KEYS + ["sort_method", "base_font"]
MEMBERSHIP_KEYS = ["groupId", "fontId"]


def dump(path):
    # As bytes: a text a service stored wrongly may be no UTF-8.
    output = subprocess.run(["sqlite3", "-readonly", path, ".dump"], capture_output=True, timeout=120)
    if output.returncode != 0:
        return "unreadable: " + output.stderr.decode(errors="replace").strip()
    return hashlib.sha256(output.stdout).hexdigest()


def misspellings(key):
    """Keys a typing slip, another client version or a proxy makes of key."""
    made = {key.upper(), key.capitalize(), key.lower(), key + "s", key[:-1], key + "[]", " " + key, key + "_",
            key.replace("_", "-"), key.replace("_", ""), "".join(p.capitalize() for p in key.split("_"))}
    return sorted(made - {key})


def font_slips(font, font2, group, deletion):
    """(query, named) for the removal or the activity change; named is what the reason must name."""
    keys = DELETE_KEYS if deletion else FONT_KEYS
    good = {"group": str(group), "limit": "5", "id": str(font), "supported_subsets": "0", "foundry": "x",
            "format": "TrueType", "textual_search_term": "Sans", "textual_search_properties": "familyName",
            "serif": "yes", "symbol": "no", "monospaced": "1", "font_weight": "2", "font_width": "3",
            "optical_size": "4", "italic_angle": "5", "sort_method": "similarity", "base_font": str(font)}
    rows = [
        # The slips the issue found, each of which removed or changed every font.
        ("fontId=%d" % font, '"fontId"'), ("Id=%d" % font, '"Id"'), ("ids=%d" % font, '"ids"'),
        ("font=%d" % font, '"font"'), ("id[]=%d" % font, '"id[]"'), ("Group=%d" % group, '"Group"'),
        ("groupId=%d" % group, '"groupId"'), ("limit=abc", '"limit"'), ("serif=maybe", '"serif"'),
        ("format=x,y,z", '"format"'), ("format=", '"format"'), ("font_weight=9", '"font_weight"'),
        ("italic_angle=9", '"italic_angle"'), ("textual_search_term=%20", '"textual_search_term"'),
        ("supported_subsets=abc", '"supported_subsets"'),
        ("sort_method=bogus&base_font=%d" % font, '"sort_method"'),
        ("sort_method=similarity&base_font=999999", '"sort_method"' if not deletion else '"999999"'),
    ]
    # Every key misspelt, with a value that would make a sound condition.
    for key in keys:
        for slip in misspellings(key):
            rows.append(("%s=%s" % (slip.replace(" ", "%20").replace("[", "%5B").replace("]", "%5D"), good[key]),
                         '"%s"' % slip))
    # Every key given without a value (but the foundry, whose empty value is
    # a condition), given twice, and with values that do not parse.
    bad = {"group": ["abc", "1.5", "0x10", "--1"], "limit": ["abc", "1e3", "", "ten"],
           "id": ["abc", "1;2", "1,,2", ",", "%d,x" % font, "%%20%d" % font, "1.0"],
           "supported_subsets": ["abc", "0,,1", "a,b"], "format": ["x", "OpenType,OpenType,TrueType", "truetype",
                                                                  "TrueType,", "OpenType,TrueType,Type%201"],
           "textual_search_term": ["%20%20", "%09"], "textual_search_properties": ["nope", "familyName,,styleName"],
           "serif": ["maybe", "Yes", "TRUE", "on"], "symbol": ["maybe", "y"], "monospaced": ["2x", "off"],
           "font_weight": ["0", "6", "9", "abc", "1.5"], "font_width": ["0", "6", "-1"],
           "optical_size": ["big", "10"], "italic_angle": ["9", "-5"], "sort_method": ["Similarity", "bogus"],
           "base_font": ["0", "-3", "abc"]}
    for key in keys:
        if key != "foundry":
            rows.append(("%s=" % key, '"%s"' % key))
            rows.append((key, '"%s"' % key))
        rows.append(("%s=%s&%s=%s" % (key, good[key], key, good[key]), '"%s"' % key))
        for value in bad.get(key, []):
            query = "%s=%s" % (key, value)
            if key == "textual_search_properties":
                query = "textual_search_term=a&" + query
            if key == "sort_method":
                query += "&base_font=%d" % font
            if key == "base_font":
                query = "sort_method=similarity&" + query
            if key == "limit":
                query = "group=-104&" + query
            named = '"%s"' % key if value != "OpenType,TrueType,Type%201" else "selects every font"
            rows.append((query, named))
    # Keys that apply to nothing here.
    rows += [("limit=5", '"limit"'), ("group=%d&limit=5" % group, '"limit"'),
             ("textual_search_properties=familyName", '"textual_search_properties"'),
             ("&", "without a key"), ("=%d" % font, "without a key"), ("sort_by=familyName", '"sort_by"'),
             ("page=0&per_page=1", '"page"'), ("id=%d&fontid=%d" % (font, font2), '"fontid"')]
    if deletion:
        rows += [("sort_method=similarity", '"sort_method"'), ("base_font=%d" % font, '"base_font"'),
                 ("group=%d&sort_method=similarity&base_font=%d" % (group, font), '"sort_method"'),
                 ("group=abc", '"group"'), ("group=999999", '"999999"')]
    return rows


def requests(font, font2, group, group2):
    """(method, path, body, statuses, named)."""
    rows = []
    for query, named in font_slips(font, font2, group, True):
        rows.append(("DELETE", "/fonts?" + query, None, {400, 404}, named))
    for query, named in font_slips(font, font2, group, False):
        rows.append(("POST", "/fonts/activity_change?" + query, {"activityType": 0}, {400, 404}, named))
        rows.append(("POST", "/fonts/activity_change?" + query, {"activityType": 2}, {400, 404}, named))
    memberships = ["groupid=%d" % group, "group=%d" % group, "GroupId=%d" % group, "fontid=%d" % font,
                   "font=%d" % font, "id=%d;%d" % (group, font), "groupId=", "groupId=,",
                   "groupId=%d&groupId=" % group, "fontId=", "groupId=%d&fontId=" % group,
                   "groupId=%d&fontid=%d" % (group, font), "groupId=%d,,%d" % (group, group2),
                   "groupId=%d;%d" % (group, font), "groupId=abc", "fontId=x", "groupId", "fontId",
                   "groupId=%d&groupId=%d" % (group, group2)]
    for key in MEMBERSHIP_KEYS:
        memberships += ["%s=%d" % (slip.replace(" ", "%20").replace("[", "%5B").replace("]", "%5D"), group)
                        for slip in misspellings(key)]
    for query in memberships:
        rows.append(("DELETE", "/group_memberships?" + query, None, {400, 404}, "othing was changed"))
    rows += [
        ("DELETE", "/group_memberships//", None, {400}, "names no membership"),
        ("DELETE", "/group_memberships/%d;%d?groupId=%d" % (group, font, group), None, {400}, '"groupId"'),
        ("DELETE", "/group_memberships/%d;%d/x" % (group, font), None, {400}, "names no membership"),
        ("DELETE", "/fonts//", None, {404}, None),
        ("POST", "/fonts/activity_change/x", {"activityType": 2}, {400}, None),
        ("POST", "/group_memberships?groupId=%d" % group, {"groupId": group, "fontId": font2}, {400}, '"groupId"'),
        ("PATCH", "/fonts/%d?userNote=x" % font, {"isHidden": True}, {400}, '"userNote"'),
        ("DELETE", "/fonts/%d?id=%d" % (font, font2), None, {400}, '"id"'),
        ("POST", "/groups?name=x", {"name": "H"}, {400}, '"name"'),
        ("PUT", "/groups/%d?id=%d" % (group, group), {"id": group, "name": "H"}, {400}, '"id"'),
        ("DELETE", "/groups/%d?force=1" % group, None, {400}, '"force"'),
    ]
    return rows


TARGET_LENGTHS = (65535, 65536, 65537, 131072)


def target_forms(font, font2, group):
    """(method, path, body, statuses, named): each change with its target malformed or not written plainly."""
    changes = [
        ("DELETE", "/fonts?id=%d" % font, None, True),
        ("POST", "/fonts/activity_change?id=%d" % font, {"activityType": 0}, True),
        ("POST", "/fonts/activity_change?group=%d" % group, {"activityType": 0}, True),
        ("DELETE", "/group_memberships?groupId=%d&fontId=%d" % (group, font), None, True),
        ("DELETE", "/group_memberships?groupId=%d" % group, None, True),
        ("DELETE", "/fonts/%d" % font, None, False),
        ("PATCH", "/fonts/%d" % font, {"isHidden": True}, False),
        ("PUT", "/groups/%d" % group, {"id": group, "name": "Renamed"}, False),
        ("POST", "/groups", {"name": "New"}, False),
        ("POST", "/groups/%d" % group, {"name": "New"}, False),
        ("DELETE", "/groups/%d" % group, None, False),
        ("POST", "/group_memberships", {"groupId": group, "fontId": font2}, False),
        ("DELETE", "/group_memberships/%d;%d" % (group, font), None, False),
    ]
    rows = []
    for method, target, body, reads_query in changes:
        path, _, query = target.partition("?")
        rows.append((method, path + "#" + ("?" + query if query else ""), body, {400}, '"#"'))
        rows.append((method, target + "#x", body, {400}, '"#"'))
        start = target + ("&x=" if query else "?x=")
        for length in TARGET_LENGTHS:
            rows.append((method, start + "0" * (length - len(start)), body, {414}, "16384"))
        rows.append((method, start + "0" * (65536 - 3), body, {414}, "16384"))
        if reads_query:
            number = target.index("=") + 1
            rows.append((method, target + "&", body, {400}, "without a key"))
            rows.append((method, target[:number] + "0" + target[number:], body, {400}, "othing was changed"))
            rows.append((method, target[:number] + "%2B" + target[number:], body, {400}, "othing was changed"))
        else:
            rows.append((method, target + "?", body, {400}, "reads no query key"))
    rows += [
        ("DELETE", "/fonts/0%d" % font, None, {400}, "names no font id"),
        ("PATCH", "/fonts/0%d" % font, {"isHidden": True}, {400}, "names no font id"),
        ("PUT", "/groups/0%d" % group, {"id": group, "name": "Renamed"}, {400}, "names no group id"),
        ("POST", "/groups/0%d" % group, {"name": "New"}, {400}, "names no group id"),
        ("DELETE", "/groups/0%d" % group, None, {400}, "names no group id"),
        ("DELETE", "/groups/-0", None, {400}, "names no group id"),
        ("DELETE", "/group_memberships/0%d;%d" % (group, font), None, {400}, "names no membership"),
        ("DELETE", "/group_memberships/%d;0%d" % (group, font), None, {400}, "names no membership"),
        ("DELETE", "/group_memberships/+%d;%d" % (group, font), None, {400}, "names no membership"),
        ("DELETE", "/group_memberships/%d%%3B%d" % (group, font), None, {400}, "names no membership"),
        ("DELETE", "/fonts?serif=99999999999999999999", None, {400}, '"serif"'),
        ("POST", "/fonts/activity_change?serif=01", {"activityType": 0}, {400}, '"serif"'),
        ("POST", "/groups", {"name": " "}, {400}, None),
        ("PUT", "/groups/%d" % group, {"id": group, "name": "\t"}, {400}, None),
    ]
    return rows


def reading_forms(font, font2, group):
    """(method, path, body, statuses, named): what a query, a body or a request line says, read as sent.

    The method "RAW" sends the path as the whole request on a socket of its own."""
    rows = [
        # "%2B" is a plus: no font is called "DejaVu+Sans", where "DejaVu Sans" names several.
        ("DELETE", "/fonts?textual_search_term=DejaVu%2BSans", None, {404}, None),
        ("POST", "/fonts/activity_change?textual_search_term=DejaVu%2BSans", {"activityType": 2}, {404}, None),
        ("POST", "/fonts/activity_change?textual_search_term=Deja%2BVu", {"activityType": 0}, {404}, None),
        ("DELETE", "/fonts?group=%2B1", None, {400}, '"+1"'),
        ("DELETE", "/fonts?textual_search_term=Sans&textual_search_properties=familyName%00xyz", None, {400},
         '"textual_search_properties"'),
        ("DELETE", "/fonts?textual_search_term=DejaVu&textual_search_properties=familyName%00", None, {400},
         '"textual_search_properties"'),
        ("POST", "/fonts/activity_change?textual_search_term=Sans%0A", {"activityType": 2}, {400},
         '"textual_search_term"'),
        ("DELETE", "/fonts?id%%00=%d" % font, None, {400}, '"id\x00"'),
        ("DELETE", "/fonts?id=%d%%1F" % font, None, {400}, '"id"'),
        ("DELETE", "/group_memberships?groupId=%d%%7F" % group, None, {400}, '"groupId"'),
        ("DELETE", "/fonts?textual_search_term=DejaVu%FF", None, {400}, "UTF-8"),
        ("DELETE", "/fonts?textual_search_term=DejaVu%ED%A0%80", None, {400}, "UTF-8"),
        ("DELETE", "/fonts?textual_search_term=Sans%C3", None, {400}, "UTF-8"),
        ("DELETE", "/fonts?%C0%80=1", None, {400}, "UTF-8"),
        ("POST", "/fonts/activity_change?textual_search_term=%F4%90%80%80", {"activityType": 0}, {400}, "UTF-8"),
        ("DELETE", "/fonts?id", None, {400}, '"id"'),
        ("DELETE", "/fonts?foundry", None, {400}, '"foundry"'),
    ]
    # Half a surrogate pair in a string of the body: json.dumps writes a lone
    # surrogate as its escape, as JavaScript's JSON.stringify does.
    for note in ["x\ud800y", "\ud800A", "a\ud83dZ\ude00b", "\ud800", "\udc00\ud800"]:
        rows.append(("PATCH", "/fonts/%d" % font2, {"userNote": note}, {400}, '"userNote"'))
    rows += [
        ("POST", "/groups", {"name": "\udbff"}, {400}, '"name"'),
        ("POST", "/groups/%d" % group, {"name": "G\ud800"}, {400}, '"name"'),
        ("PUT", "/groups/%d" % group, {"id": group, "name": "a\udfffb"}, {400}, '"name"'),
        ("POST", "/group_memberships", {"groupId": group, "fontId": font2, "why": "\ud800"}, {400}, '"why"'),
        ("POST", "/fonts/activity_change?id=%d" % font2, {"activityType": 2, "by": ["\ud800"]}, {400}, '"by"'),
    ]
    # Ids in the path in other forms than the plain one.
    for method, path, body in [("DELETE", "/fonts/+%d" % font, None), ("PATCH", "/fonts/+%d" % font, {"isHidden": True}),
                               ("DELETE", "/fonts/-%d" % font, None), ("DELETE", "/fonts/%%2B%d" % font, None),
                               ("DELETE", "/fonts/%d%%00" % font, None), ("PATCH", "/fonts/%d.0" % font, {"isHidden": True}),
                               ("PUT", "/groups/+%d" % group, {"id": group, "name": "Renamed"}),
                               ("POST", "/groups/%d.0" % group, {"name": "New"}), ("DELETE", "/groups/+%d" % group, None),
                               ("DELETE", "/groups/%d%%00" % group, None)]:
        rows.append((method, path, body, {400}, "names no"))
    # Request lines of no HTTP version the service speaks.
    host = b"Host: localhost\r\n"
    for head in [b"DELETE /fonts?id=%d\r\n\r\n" % font, b"DELETE /fonts?id=%d\r\n%s\r\n" % (font, host),
                 b"DELETE /fonts?id=%d HTTP/2.0\r\n%s\r\n" % (font, host),
                 b"DELETE /fonts?id=%d HTTP/1.2\r\n%s\r\n" % (font, host),
                 b"DELETE /fonts?id=%d HTTP/0.9\r\n%s\r\n" % (font, host),
                 b"DELETE /fonts?id=%d HTTP/1.1\r\n\r\n" % font,
                 b"PATCH /fonts/%d HTTP/2.0\r\n%sContent-Length: 17\r\n\r\n{\"isHidden\":true}" % (font2, host),
                 b"DELETE /fonts\r\n\r\n", b"DELETE /group_memberships HTTP/3.0\r\n%s\r\n" % host]:
        rows.append(("RAW", head, None, {400}, None))
    return rows


def raw_request(port, head, timeout=60):
    """(status, body) of the answer to the bytes sent on a connection of their own; (0, b"") without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(head)
        received = b""
        while True:
            data = connection.recv(65536)
            if not data:
                break
            received += data
    head_end = received.find(b"\r\n\r\n")
    if head_end < 0:
        return 0, b""
    try:
        return int(received.split(b" ", 2)[1]), received[head_end + 4:]
    except (IndexError, ValueError):
        return 0, b""


def activations(root):
    try:
        with open(os.path.join(root, "config", "fontconfig", "conf.d", "90-orvane.conf"), "rb") as conf:
            return hashlib.sha256(conf.read()).hexdigest()
    except OSError:
        return "none"


def links(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError:
        return []


def state(data):
    root = os.path.dirname(data)
    return (dump(os.path.join(data, ".orvane", "vez.db")), dump(os.path.join(data, ".orvane", "user.db")),
            activations(root), links(os.path.join(data, "fonts", "orvane")),
            links(os.path.join(root, "runtime", "orvane-fonts")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only-checks", action="store_true", help="skip the refused requests")
    parser.add_argument("--faces", type=int, default=12)
    args = parser.parse_args()
    orvane = os.path.abspath(args.orvane)
    root = tempfile.mkdtemp(prefix="orv-strict-")
    env, faces = make_user(root, args.faces)
    data = os.path.join(root, "data")
    failures = []
    try:
        port = start(orvane, env)
        ids = wait_for_library(port, faces)
        font, font2 = ids[0], ids[1]
        groups = []
        for name in ("Strict A", "Strict B"):
            status, body = request(port, "POST", "/groups", {"name": name})
            groups.append(json.loads(body)["id"])
        setup = [request(port, "POST", "/group_memberships", {"groupId": groups[0], "fontId": member})[0]
                 for member in ids[:3]]
        setup.append(request(port, "POST", "/group_memberships", {"groupId": groups[1], "fontId": ids[3]})[0])
        setup.append(request(port, "PATCH", "/fonts/%d" % font, {"userNote": "kept"})[0])
        setup.append(request(port, "PATCH", "/fonts/%d" % ids[6], {"isHidden": True})[0])
        # One deactivation, so that the service has written its fontconfig file.
        setup.append(request(port, "POST", "/fonts/activity_change?id=%d" % ids[7], {"activityType": 0})[0])
        if setup != [200, 200, 200, 200, 204, 204, 200]:
            failures.append("the groups and the note were not made: %s" % setup)
        time.sleep(1)
        listing = sorted(json.dumps(f, sort_keys=True) for f in json.loads(request(port, "GET", "/fonts")[1]))
        before = state(data)
        table = [] if args.only_checks else (requests(font, font2, groups[0], groups[1])
                                             + target_forms(font, font2, groups[0])
                                             + reading_forms(font, font2, groups[0]))
        counts = {}
        shown = 0
        for round_ in range(args.rounds):
            for method, path, body, statuses, named in table:
                if method == "RAW":
                    status, answer = raw_request(port, path)
                    path = repr(path)
                else:
                    status, answer = request(port, method, path, body)
                counts[status] = counts.get(status, 0) + 1
                reason = ""
                try:
                    parsed = json.loads(answer) if answer else {}
                    # A change carried out answers a list (the activity change's results).
                    reason = parsed.get("error", "") if isinstance(parsed, dict) else "answered %r" % answer[:80]
                except ValueError:
                    reason = "not JSON: %r" % answer[:80]
                if status not in statuses:
                    failures.append("%s %s -> %d %s" % (method, path, status, reason))
                elif named and named not in reason:
                    failures.append("%s %s -> reason does not name %s: %s" % (method, path, named, reason))
                after = state(data)
                if after != before:
                    failures.append("%s %s changed the library (%d)" % (method, path, status))
                    before = after
            print("round %d: %d requests, statuses %s, failures so far %d"
                  % (round_ + 1, len(table), dict(sorted(counts.items())), len(failures)), flush=True)
            # Told at once: a later step may not come to its end.
            for failure in failures[shown:shown + 40]:
                print("FAIL:", failure, flush=True)
            shown = len(failures)
        stop(orvane, root)
        restarted = state(data)
        port = start(orvane, env)
        wait_for_library(port, faces)
        relisted = sorted(json.dumps(f, sort_keys=True) for f in json.loads(request(port, "GET", "/fonts")[1]))
        if restarted != before or state(data) != before:
            failures.append("the library changed across the restart")
        if relisted != listing:
            failures.append("the listing changed across the restart")
        # The forms that name what they change still change it.
        checks = [
            ("DELETE", "/group_memberships?groupId=%d&fontId=%d" % (groups[0], ids[2]), None, 204),
            ("POST", "/fonts/activity_change?id=%d" % ids[4], {"activityType": 0}, 200),
            ("DELETE", "/fonts?id=%d" % ids[5], None, 204),
        ]
        for method, path, body, wanted in checks:
            status, answer = request(port, method, path, body)
            if status != wanted:
                failures.append("%s %s -> %d (wanted %d) %r" % (method, path, status, wanted, answer[:120]))
        members = json.loads(request(port, "GET", "/group_memberships?groupId=%d" % groups[0])[1])
        if sorted(m["fontId"] for m in members) != sorted(ids[:2]):
            failures.append("group A holds %s" % members)
        left = [f["id"] for f in json.loads(request(port, "GET", "/fonts")[1])]
        if ids[5] in left or len(left) != len(ids) - 1:
            failures.append("the removal of one font left %d fonts" % len(left))
        stop(orvane, root)
        print("%d requests a round, %d rounds; %d failures" % (len(table), args.rounds, len(failures)))
        for failure in failures[shown:shown + 40]:
            print("FAIL:", failure)
        return 1 if failures else 0
    finally:
        stop(orvane, root)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

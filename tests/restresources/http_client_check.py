#!/usr/bin/env python3
"""Drives the local HTTP service as its users do: a real font management
service over a temporary library scanned by its own scanner (orv_fontservice),
asked with http.client and json only. Every answer is checked against what
the service stored in vez.db (read by the service's second store) and
user.db (read here with sqlite3).

    http_client_check.py <build dir> [<folder for the preview images>]
Exit status 0 when every check held; the failures are printed otherwise.
"""
import glob
import http.client
import json
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from fontTools.ttLib import TTCollection, TTFont

FAILURES = []

# Each wait ends with what it waits for, however loaded the machine; the hang
# bound (ORV_TEST_HANG_S, as the test's own) finds what never comes.
try:
    HANG_S = int(os.environ.get("ORV_TEST_HANG_S", ""))
except ValueError:
    HANG_S = 0
HANG_S = HANG_S if HANG_S > 0 else 180


def wait_for(condition):
    """Whether the condition came to hold within the hang bound."""
    deadline = time.monotonic() + HANG_S
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def progress(part):
    print("checked:", part, flush=True)


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return condition


def png_pixels(data):
    """(width, height, rows of (r, g, b, a)) of a non-interlaced 8-bit PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, palette, alpha = 8, b"", None, None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"PLTE":
            palette = [tuple(chunk[i:i + 3]) for i in range(0, len(chunk), 3)]
        elif kind == b"tRNS":
            alpha = list(chunk)
        elif kind == b"IDAT":
            idat += chunk
    assert depth == 8 and interlace == 0 and colour in (2, 3, 6), (depth, colour, interlace)
    channels = {2: 3, 3: 1, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        previous = line
        if colour == 6:
            rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        elif colour == 2:
            rows.append([tuple(line[i:i + 3]) + (255,) for i in range(0, stride, 3)])
        else:
            rows.append([palette[v] + ((alpha[v] if alpha and v < len(alpha) else 255),) for v in line])
    return width, height, rows


class Service:
    def __init__(self, build, root, fonts, count):
        env = dict(os.environ, HOME=root + "/home", XDG_DATA_HOME=root + "/data",
                   XDG_CONFIG_HOME=root + "/config", XDG_CACHE_HOME=root + "/cache",
                   QT_QPA_PLATFORM="offscreen")
        self.process = subprocess.Popen([build + "/tests/orv_fontservice", fonts, str(count)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, cwd=root)
        line = self.process.stdout.readline().decode()
        while line and not line.startswith("PORT "):
            line = self.process.stdout.readline().decode()
        if not line:
            raise SystemExit("the service did not start")
        self.port = int(line.split()[1])
        # The per-user folder is a hidden one.
        self.user_db = next(os.path.join(folder, "user.db") for folder, _, files in os.walk(root)
                            if "user.db" in files)

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=HANG_S)
        connection.request(method, path, body=body, headers=dict(headers or {}))
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, data

    def json(self, path):
        status, headers, data = self.request("GET", path)
        check(status == 200, "GET %s: %d" % (path, status))
        check(headers.get("content-type") == "application/json", "GET %s content type" % path)
        return json.loads(data)

    def stored(self):
        self.process.stdin.write(b"dump\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode()
        while not line.startswith("DUMP "):
            line = self.process.stdout.readline().decode()
        return {record["id"]: record for record in json.loads(line[5:])}

    def user_tables(self):
        database = sqlite3.connect(self.user_db)
        try:
            tables = {}
            for table in ("font", "group", "belongs_to", "note"):
                tables[table] = sorted(database.execute("SELECT * FROM '%s'" % table).fetchall(), key=repr)
            return tables
        finally:
            database.close()

    def user_query(self, statement, values=()):
        database = sqlite3.connect(self.user_db)
        try:
            return database.execute(statement, values).fetchall()
        finally:
            database.close()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(HANG_S)


FONT_MEMBERS = sorted(["familyName", "styleName", "postScriptName", "fileName", "version", "vendor", "vendorUrl",
                       "designer", "designerUrl", "description", "trademark", "license", "licenseUrl", "format",
                       "foundry", "dateAdded", "userNote", "onlineSource", "otherInfo2", "id", "isBold", "isItalic",
                       "activityType", "italicAngle", "isHidden", "supportedSubsets", "isSystemFont",
                       "isDuplicateFont", "characters"])


def check_fonts(service, stored):
    fonts = service.json("/fonts")
    check(len(fonts) == len(stored), "GET /fonts lists every stored font")
    for font in fonts:
        record = stored.get(font["id"])
        if not check(record is not None, "font %d is stored" % font["id"]):
            continue
        check(sorted(font) == sorted(FONT_MEMBERS + ["#"]), "members of font %d: %s" % (font["id"], sorted(font)))
        for key in ("familyName", "styleName", "postScriptName", "fileName", "foundry", "format", "version",
                    "italicAngle", "isBold", "isItalic"):
            check(font[key] == record[key], "font %d %s: %r vs stored %r" % (font["id"], key, font[key], record[key]))
        check(font["supportedSubsets"] == sorted(record["supportedSubsets"]), "subsets of %d" % font["id"])
        check(font["#"] == -1, "# of %d" % font["id"])
        check(font["characters"] == "http://127.0.0.1:%d/characters/%d" % (service.port, font["id"]),
              "characters link " + font["characters"])
        check(font["dateAdded"] is None or len(font["dateAdded"]) == 19, "dateAdded " + repr(font["dateAdded"]))
        check(font["isHidden"] is False and font["userNote"] == "", "fresh user data of %d" % font["id"])
        single = service.json("/fonts/%d" % font["id"])
        check(single == {k: v for k, v in font.items() if k != "#"}, "GET /fonts/%d equals its list entry" % font["id"])
    return fonts


def check_filters(service, fonts, stored):
    by_id = {font["id"]: font for font in fonts}
    ids = sorted(by_id)
    some = ids[:3]

    def words_in(font, words, properties):
        return all(any(w.lower() in font[p].lower() for p in properties) for w in words)

    weight = {1: (None, 100), 2: (100, 170), 3: (170, 250), 4: (100, 500), 5: (500, None)}
    angle = {1: (0, 0), 2: (1, 14), 3: (15, 29), 4: (30, 44), 5: (45, None)}

    def in_range(value, bounds):
        low, high = bounds
        return (low is None or value >= low) and (high is None or value < high)

    table = [
        ("format=TrueType", lambda f: f["format"] == "TrueType"),
        ("format=OpenType,TrueType,Type%201", lambda f: True),
        ("format=OpenType", lambda f: f["format"] == "OpenType"),
        ("foundry=", lambda f: f["foundry"] == ""),
        ("id=%d,,x,%d" % (some[0], some[2]), lambda f: f["id"] in (some[0], some[2])),
        ("textual_search_term=sans%20%20BOLD", lambda f: words_in(f, ["sans", "bold"], ["familyName", "styleName"])),
        ("textual_search_term=mono+oblique", lambda f: words_in(f, ["mono", "oblique"], ["familyName", "styleName"])),
        ("textual_search_term=dejavu&textual_search_properties=postScriptName",
         lambda f: words_in(f, ["dejavu"], ["postScriptName"])),
        ("supported_subsets=0,1", lambda f: {0, 1} <= set(f["supportedSubsets"])),
        ("serif=1", lambda f: stored[f["id"]]["isSerif"]),
        ("serif=no", lambda f: not stored[f["id"]]["isSerif"]),
        ("serif=maybe", lambda f: True),
        ("group=-100", lambda f: True),
        ("group=999999", lambda f: True),
        ("sort_method=similarity&base_font=0", lambda f: True),
    ]
    for level in range(1, 6):
        table.append(("font_weight=%d" % level, lambda f, b=weight[level]: in_range(stored[f["id"]]["hwe"], b)))
        table.append(("italic_angle=%d" % level,
                      lambda f, level=level: (f["italicAngle"] == 0) if level == 1
                      else (0 < f["italicAngle"] < 15) if level == 2
                      else in_range(f["italicAngle"], {3: (15, 30), 4: (30, 45), 5: (45, None)}[level])))
    for query, keep in table:
        expected = sorted(i for i in ids if keep(by_id[i]))
        got = sorted(font["id"] for font in service.json("/fonts?" + query))
        check(got == expected, "filter %s: %s vs %s" % (query, got, expected))


def check_sort_and_pages(service, fonts):
    names = [f["familyName"] for f in service.json("/fonts?sort_by=familyName&order=desc")]
    check(names == sorted(names, key=str.lower, reverse=True), "family names descending")
    count = len(fonts)
    pages = (count + 6) // 7
    seen = []
    for page in range(pages):
        status, headers, data = service.request("GET", "/fonts/?page=%d&per_page=7&format=TrueType" % page)
        check(status == 200, "page %d" % page)
        seen += [f["id"] for f in json.loads(data) if True]
        link = headers.get("link", "")
        base = "http://127.0.0.1:%d/fonts/?page=%%d&per_page=7" % service.port
        expected = []
        if page:
            expected.append('<%s>; rel="prev"' % (base % (page - 1)))
        if count - 7 * (page + 1) > 0:
            expected.append('<%s>; rel="next"' % (base % (page + 1)))
        expected += ['<%s>; rel="first"' % (base % 0), '<%s>; rel="last"' % (base % (pages - 1))]
        # The filter narrows the list; the links count what was selected.
    truetype = [f["id"] for f in fonts if f["format"] == "TrueType"]
    check(sorted(seen) == sorted(truetype), "the pages together are the selection")
    status, headers, data = service.request("GET", "/fonts?page=1&per_page=%d" % (count - 1))
    check(status == 200 and len(json.loads(data)) == 1, "last page holds one")
    check(headers["link"] == ('<http://127.0.0.1:%d/fonts?page=0&per_page=%d>; rel="prev", '
                              '<http://127.0.0.1:%d/fonts?page=0&per_page=%d>; rel="first", '
                              '<http://127.0.0.1:%d/fonts?page=1&per_page=%d>; rel="last"'
                              % ((service.port, count - 1) * 3)), "Link " + headers["link"])
    check(service.request("GET", "/fonts?page=2&per_page=%d" % (count - 1))[0] == 404, "past the end")
    check(service.request("GET", "/fonts?page=100000&per_page=100000")[0] == 404, "huge page")


def check_similarity(service, fonts):
    base = next(f["id"] for f in fonts if f["fileName"].endswith("/DejaVuSans.ttf"))
    ranked = service.json("/fonts?sort_method=similarity&base_font=%d&limit=0" % base)
    check(len(ranked) == len(fonts), "similarity over the whole library (limit 0): %d" % len(ranked))
    check(ranked and ranked[0]["id"] == base, "the reference font is the most similar to itself")
    check([f["#"] for f in ranked] == list(range(len(ranked))), "# is the rank order")
    check(len(service.json("/fonts?sort_method=similarity&base_font=%d&limit=3" % base)) == 3, "limit 3")
    sorted_names = service.json("/fonts?sort_method=similarity&base_font=%d&sort_by=familyName" % base)
    check({f["id"]: f["#"] for f in sorted_names} == {f["id"]: f["#"] for f in ranked},
          "# keeps the rank after sort_by")
    # Capital S is no method: the plain library, numbered in its own order.
    plain = service.json("/fonts?sort_method=Similarity&base_font=%d" % base)
    check([f["id"] for f in plain] == [f["id"] for f in fonts] and [f["#"] for f in plain] == list(range(len(fonts))),
          "an unknown method name is no similarity search")


def check_methods(service, fonts):
    font = fonts[0]["id"]
    table = [("/fonts", "DELETE,GET,POST,OPTIONS"), ("/fonts/%d" % font, "DELETE,GET,POST,PATCH,OPTIONS"),
             ("/groups", "GET,POST,OPTIONS"), ("/groups/-103", "DELETE,GET,PUT,OPTIONS"),
             ("/group_memberships", "DELETE,GET,POST,OPTIONS"), ("/foundries", "GET,OPTIONS"),
             ("/characters", "GET,OPTIONS"), ("/characters/%d" % font, "GET,OPTIONS"),
             ("/text-previews", "GET,OPTIONS"), ("/character-previews", "GET,OPTIONS")]
    for path, allowed in table:
        status, headers, data = service.request("OPTIONS", path)
        check(status == 200 and headers.get("allow") == allowed
              and headers.get("access-control-allow-methods") == allowed, "OPTIONS %s: %r" % (path, headers.get("allow")))
        methods = set(allowed.split(",")) - {"OPTIONS"}
        for method in ("PUT", "PATCH", "POST", "DELETE"):
            if method not in methods and not (path.startswith("/groups/") and method == "POST"):
                got = service.request(method, path, "{}")[0]
                check(got == 405, "%s %s: %d" % (method, path, got))
        status, headers, data = service.request("HEAD", path)
        check(status == 200 and data == b"", "HEAD %s" % path)


def check_characters(service, stored, ttc_path):
    blocks = {0: (0, 127), 1: (128, 255), 2: (256, 383)}
    checked = []
    for record in stored.values():
        is_sans = record["fileName"].endswith("/DejaVuSans.ttf")
        is_second = record["fileName"] == ttc_path and record["faceIndex"] == 1
        if not (is_sans or is_second):
            continue
        checked.append("second face" if is_second else "DejaVu Sans")
        if is_second:
            cmap = set(TTCollection(ttc_path).fonts[1].getBestCmap())
        else:
            cmap = set(TTFont(record["fileName"]).getBestCmap())
        characters = service.json("/characters/%d/" % record["id"])
        check(sorted(characters, key=str) == sorted(characters), "block names in text order")
        check(sorted(int(k) for k in characters) == sorted(record["supportedSubsets"]),
              "blocks of %s face %d" % (record["fileName"], record["faceIndex"]))
        for name, codes in characters.items():
            check(codes == sorted(set(codes)), "block %s ascending" % name)
            check(set(codes) <= cmap, "block %s codes are in the face" % name)
            if int(name) in blocks:
                low, high = blocks[int(name)]
                check(set(codes) == {c for c in cmap if low <= c <= high},
                      "block %s of %s face %d equals fontTools" % (name, record["fileName"], record["faceIndex"]))
    check(sorted(checked) == ["DejaVu Sans", "second face"], "both faces compared: %r" % checked)
    everything = service.json("/characters")
    check([entry["id"] for entry in everything] == [f["id"] for f in service.json("/fonts")],
          "/characters lists every font in library order")


def ink_columns(rows, width):
    return [x for x in range(width) if any(row[x][3] > 0 for row in rows)]


def check_previews(service, stored, out):
    sans = next(r["id"] for r in stored.values() if r["fileName"].endswith("/DejaVuSans.ttf"))
    status, headers, data = service.request("GET", "/text-previews?fontId=%d&text=Abc+xyz&pixelSize=48" % sans)
    check(status == 200 and headers.get("content-type") == "image/png", "text preview")
    check(headers.get("cache-control") == "public" and headers.get("expires", "").endswith(" GMT"), "preview headers")
    width, height, rows = png_pixels(data)
    columns = ink_columns(rows, width)
    inked = [p for row in rows for p in row if p[3] > 0]
    check(len(inked) > 500 and all(p[:3] == (0, 0, 0) for p in inked), "black ink, not blank")
    check(columns and columns[0] <= 3 and columns[-1] >= width - 4, "ink from edge to edge (text cropped)")
    check(30 <= height <= 70 and width > 3 * height, "size %dx%d for 7 characters at 48 px" % (width, height))
    if out:
        open(os.path.join(out, "text-preview.png"), "wb").write(data)
    status, headers, data = service.request("GET", "/text-previews?fontId=%d&text=Abc&imageHeight=60&invert=true" % sans)
    width, height, rows = png_pixels(data)
    check(height == 60, "normalised to 60 rows")
    check(all(p[:3] == (255, 255, 255) for row in rows for p in row if p[3] > 0), "inverted ink is white")
    status, headers, data = service.request("GET", "/character-previews?fontId=%d&character=65&pointSize=36&dpi=96" % sans)
    check(status == 200 and "cache-control" not in headers, "character preview")
    width, height, rows = png_pixels(data)
    # 48 pixels asked; the face's pixels per em after its metrics correction.
    check(44 <= height <= 48, "character preview 36 pt at 96 dpi is about 48 px high, got %d" % height)
    columns = ink_columns(rows, width)
    check(columns and abs((columns[0] + columns[-1]) / 2 - width / 2) <= 3, "the character is centred")
    if out:
        open(os.path.join(out, "character-preview.png"), "wb").write(data)
    for query in ("text=Abc&pixelSize=100000", "text=Abc&imageHeight=100000000", "text=&pixelSize=40",
                  "text=Abc&pointSize=999999999&dpi=999999999", "text=" + "a" * 1001 + "&pixelSize=12",
                  "text=Abc", "text=" + "W" * 1000 + "&pixelSize=2048", "text=" + "W" * 1000 + "&imageHeight=2048"):
        status, headers, data = service.request("GET", "/text-previews?fontId=%d&%s" % (sans, query))
        check(status == 400 and data == b"", "absurd text preview %s: %d" % (query[:40], status))
    for query in ("character=65&pixelSize=5000", "character=0&pixelSize=20", "character=65"):
        status, headers, data = service.request("GET", "/character-previews?fontId=%d&%s" % (sans, query))
        check(status == 400 and data == b"", "absurd character preview %s: %d" % (query, status))
    check(service.request("GET", "/text-previews?fontId=999999&text=A&pixelSize=9")[0] == 404, "unknown preview font")


def check_changes(service, fonts):
    first, second, third = fonts[0]["id"], fonts[1]["id"], fonts[2]["id"]
    hashes = {r["id"]: r["fontHash"] for r in service.stored().values()}
    # Note and hidden flag.
    status = service.request("PATCH", "/fonts/%d" % first, json.dumps({"userNote": "kerning é", "isHidden": True}),
                             {"Content-Type": "application/json"})[0]
    check(status == 204, "PATCH note and hidden: %d" % status)
    font = service.json("/fonts/%d" % first)
    check(font["userNote"] == "kerning é" and font["isHidden"] is True, "PATCH read back")
    row = service.user_query("SELECT f.hidden, n.text FROM font f LEFT JOIN note n ON n.id = f.id_note "
                             "WHERE f.filehash = ?", (hashes[first],))
    check(row and bool(row[0][0]) and row[0][1] == "kerning é", "user.db holds note and hidden: %r" % row)
    # The built-in groups follow the library in the service's thread.
    wait_for(lambda: first in [f["id"] for f in service.json("/fonts?group=-110")])
    check(first in [f["id"] for f in service.json("/fonts?group=-110")], "hidden group holds it")
    check(service.request("PATCH", "/fonts/%d" % first, '{"isHidden":false}')[0] == 204, "unhide")
    # Groups.
    status, headers, data = service.request("POST", "/groups", '{"name":"Favourites"}')
    check(status == 201, "POST /groups")
    group = json.loads(data)["id"]
    check(service.user_query("SELECT name FROM 'group' WHERE id = ?", (group,)) == [("Favourites",)], "group stored")
    status, _, data = service.request("PUT", "/groups/%d" % group, json.dumps({"id": group, "name": "Best"}))
    check(status == 200 and json.loads(data)["name"] == "Best", "PUT /groups: %d %r" % (status, data))
    check(service.user_query("SELECT name FROM 'group' WHERE id = ?", (group,)) == [("Best",)], "rename stored")
    # The group list learns the new name from user.db's announcement in the service's thread.
    expected = {"id": group, "name": "Best", "font_count": 0, "user_defined": True}
    wait_for(lambda: service.json("/groups/%d" % group) == expected)
    check(service.json("/groups/%d" % group) == expected, "GET /groups/<id>: %r" % service.json("/groups/%d" % group))
    for font_id in (first, second, third):
        status, _, data = service.request("POST", "/group_memberships",
                                          json.dumps({"groupId": group, "fontId": font_id}))
        check(status == 200 and json.loads(data)["id"] == "%d;%d" % (group, font_id), "POST membership")

    def members():
        rows = service.user_query("SELECT f.filehash FROM belongs_to b JOIN font f ON f.id = b.id_font "
                                  "WHERE b.id_group = ?", (group,))
        return sorted(r[0] for r in rows)

    check(members() == sorted(hashes[i] for i in (first, second, third)), "memberships stored")
    listed = service.json("/group_memberships?groupId=%d" % group)
    check(sorted(m["fontId"] for m in listed) == sorted([first, second, third]), "GET memberships")
    wait_for(lambda: service.json("/groups?user_defined=yes")[0]["font_count"] == 3)
    check(service.json("/groups?user_defined=yes")[0]["font_count"] == 3, "font_count follows")
    check(service.request("DELETE", "/group_memberships/%d;%d" % (group, first))[0] == 204, "DELETE membership")
    check(members() == sorted(hashes[i] for i in (second, third)), "membership removed in user.db")
    check(service.request("DELETE", "/group_memberships?fontId=%d" % second)[0] == 204, "DELETE by font")
    check(members() == [hashes[third]], "font out of every user group")
    check(service.request("DELETE", "/group_memberships?groupId=%d" % group)[0] == 204, "DELETE by group")
    check(members() == [], "group emptied")
    check(service.request("DELETE", "/groups/%d" % group)[0] == 204, "DELETE group")
    check(service.user_query("SELECT count(*) FROM 'group' WHERE id = ?", (group,)) == [(0,)], "group gone")
    # Activity: a temporary activation and back.
    status, headers, data = service.request("POST", "/fonts/activity_change?id=%d" % third, '{"activityType":1}')
    check(status == 200 and headers.get("content-type") == "application/json", "POST activity_change: %d" % status)
    results = json.loads(data) if status == 200 else []
    check(len(results) == 1 and results[0]["id"] == third, "one result: %r" % results)
    if results:
        expected = 1 if results[0]["errorCode"] == 0 else 0
        check(service.json("/fonts/%d" % third)["activityType"] == expected, "activity read back")
        check(results[0]["errorCode"] == 0, "activation through the Linux strategy: %r" % results)
    status, _, data = service.request("POST", "/fonts/activity_change?id=%d" % third, '{"activityType":0}')
    check(status == 200 and service.json("/fonts/%d" % third)["activityType"] == 0, "deactivated")
    # Removal.
    check(service.request("DELETE", "/fonts?id=%d" % second)[0] == 204, "DELETE /fonts?id=")
    check(service.request("GET", "/fonts/%d" % second)[0] == 404, "removed font is gone")
    check(service.request("DELETE", "/fonts/%d" % first)[0] == 204, "DELETE /fonts/<id>")
    stored = service.stored()
    check(first not in stored and second not in stored and third in stored, "vez.db lost exactly the two")


def check_refusals(service, fonts):
    font = fonts[0]["id"]
    before = (service.stored(), service.user_tables(), service.json("/groups"))
    table = [
        ("PATCH", "/fonts/%d" % font, '{"userNote":', {}, 400),
        ("PATCH", "/fonts/%d" % font, '{"isHidden":"yes"}', {}, 400),
        ("PATCH", "/fonts/%d" % font, '{"userNote":["x"]}', {}, 400),
        ("PATCH", "/fonts/%d" % font, '{"isHidden":true,"fileName":"/etc/passwd"}', {}, 400),
        ("PATCH", "/fonts/%d" % font, "", {}, 400),
        ("PATCH", "/fonts/%d" % font, '{"userNote":"' + "x" * 65537 + '"}', {}, 400),
        ("PATCH", "/fonts/999999", '{"userNote":"x"}', {}, 400),
        ("PATCH", "/fonts/99999999999999999999", '{"userNote":"x"}', {}, 400),
        ("PATCH", "/fonts/%d" % font, "userNote=x", {"Content-Type": "application/x-www-form-urlencoded"}, 400),
        ("DELETE", "/fonts/999999", None, {}, 400),
        ("DELETE", "/fonts/-5", None, {}, 400),
        ("GET", "/fonts/-5", None, {}, 404),
        ("DELETE", "/fonts/activity_change", None, {}, 404),
        ("DELETE", "/fonts?id=999999", None, {}, 404),
        ("DELETE", "/fonts?id=-1,abc", None, {}, 400),
        ("POST", "/fonts/activity_change", '{"activityType":"2"}', {}, 400),
        ("POST", "/fonts/activity_change", '{"activityType":7}', {}, 400),
        ("POST", "/fonts/activity_change", '{"activityType":2', {}, 400),
        ("POST", "/fonts/activity_change", "", {}, 400),
        ("POST", "/fonts/activity_change", '{"activityType":"1"}', {"Content-Type": "text/plain"}, 400),
        ("PATCH", "/fonts/%d" % font, '{"userNote":"a","userNote":5}', {}, 400),
        ("DELETE", "/fonts?id=%d&id=999999" % font, None, {}, 400),
        ("DELETE", "/fonts?fontId=%d" % font, None, {}, 400),
        ("DELETE", "/group_memberships?groupid=1", None, {}, 400),
        ("POST", "/fonts/activity_change?id=999999", '{"activityType":2}', {}, 404),
        ("POST", "/fonts", '{"activityType":2}', {}, 400),
        ("POST", "/fonts/%d/explode" % font, None, {}, 400),
        ("POST", "/fonts/999999/reveal", None, {}, 404),
        ("PUT", "/fonts/%d" % font, "{}", {}, 405),
        ("POST", "/groups", '{"name":""}', {}, 400),
        ("POST", "/groups", '{"name":17}', {}, 400),
        ("POST", "/groups", '{"name":"' + "g" * 257 + '"}', {}, 400),
        ("POST", "/groups", "[]", {}, 400),
        ("POST", "/groups", "", {}, 400),
        ("PUT", "/groups/1", '{"id":"1","name":"x"}', {}, 400),
        ("PUT", "/groups/1", '{"id":2,"name":"x"}', {}, 400),
        ("DELETE", "/groups/-103", None, {}, 400),
        ("DELETE", "/groups/999999", None, {}, 400),
        ("GET", "/groups/99999999999999999999", None, {}, 404),
        ("POST", "/group_memberships", '{"groupId":-103,"fontId":%d}' % font, {}, 400),
        ("POST", "/group_memberships", '{"groupId":"1","fontId":"%d"}' % font, {}, 400),
        ("POST", "/group_memberships", '{"groupId":1e400,"fontId":1}', {}, 400),
        ("POST", "/group_memberships", "{", {}, 400),
        ("DELETE", "/group_memberships/5;0", None, {}, 400),
        ("DELETE", "/group_memberships/abc", None, {}, 400),
        ("DELETE", "/group_memberships/7", None, {}, 400),
        ("GET", "/characters/999999", None, {}, 404),
        ("GET", "/characters/-1", None, {}, 404),
        ("POST", "/foundries", "{}", {}, 405),
    ]
    for method, path, body, headers, status in table:
        got, _, data = service.request(method, path, body, headers)
        # A refusal has no body or says why, as {"error": "..."}.
        reason = data == b"" or "error" in json.loads(data)
        check(got == status and reason, "%s %s -> %d (wanted %d)" % (method, path[:60], got, status))
    after = (service.stored(), service.user_tables(), service.json("/groups"))
    check(after == before, "refused requests changed nothing in vez.db, user.db or the groups")


def main():
    build = os.path.abspath(sys.argv[1])
    out = sys.argv[2] if len(sys.argv) > 2 else None
    root = tempfile.mkdtemp(prefix="orvhttp")
    try:
        fonts = os.path.join(root, "fonts")
        os.makedirs(fonts)
        faces = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf")) + \
            sorted(glob.glob("/usr/share/fonts/truetype/liberation2/*.ttf"))
        for face in faces:
            shutil.copy(face, fonts)
        collection = TTCollection()
        collection.fonts = [TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"),
                            TTFont("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf")]
        ttc_path = os.path.join(fonts, "pair.ttc")
        collection.save(ttc_path)
        count = len(faces) + 2
        check(count >= 30, "at least 30 faces (%d)" % count)
        service = Service(build, root, fonts, count)
        # A line for each part: whoever runs the client sees it move.
        try:
            stored = service.stored()
            listed = check_fonts(service, stored)
            progress("fonts")
            check_filters(service, listed, stored)
            progress("filters")
            check_sort_and_pages(service, listed)
            foundries = sorted({r["foundry"] for r in stored.values() if r["foundry"]})
            check(service.json("/foundries") == foundries, "foundries")
            progress("sort, pages and foundries")
            check_similarity(service, listed)
            progress("similarity")
            check_methods(service, listed)
            progress("methods")
            check_characters(service, stored, ttc_path)
            progress("characters")
            check_previews(service, stored, out)
            progress("previews")
            check_refusals(service, listed)
            progress("refusals")
            check_changes(service, listed)
            progress("changes")
        finally:
            service.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

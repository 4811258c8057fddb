#!/usr/bin/env python3
"""A client of the local HTTP service written from docs/http-api.md alone:
it names fonts by family names that hold a "+" or a letter outside ASCII,
its queries made by urllib.parse.urlencode as a form encodes them, and acts
on exactly those fonts: it lists them, writes a note on them, changes their
activity and removes them, and no other font changes.

    form_query_client.py --port P FAMILY...
        against a running service whose library holds the families given
        and the families made of the same words (see main)
    form_query_client.py --build DIR
        makes the fonts (tests/fixtures/make_named_fonts.py) and runs the
        service over them (DIR/tests/orv_fontservice)
Exit status 0 when every check held; prints "<n> failures".
"""
import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
# What the client acts on, and fonts of the same words that it must leave alone.
TARGETS = ["Orvplus+Sans", "Orvcaf\u00e9 Sans", "M+ Orvtest 1"]
DECOYS = ["Orvplus Sans", "Orvcafe Sans", "Orvcaf Sans", "M Orvtest 1", "M  Orvtest 1", "Orvplus Sans+"]
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return condition


class Client:
    def __init__(self, port):
        self.port = port

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=180)
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=data, headers=headers)
        response = connection.getresponse()
        answer = response.read()
        connection.close()
        return response.status, answer

    def fonts(self, query=None):
        status, answer = self.request("GET", "/fonts" + ("?" + urlencode(query) if query else ""))
        check(status == 200, "GET /fonts?%s: %d" % (urlencode(query or {}), status))
        return {font["id"]: font for font in json.loads(answer)} if status == 200 else {}


def act(client, family):
    """Lists, notes, deactivates and removes the font of family, by its name."""
    query = {"textual_search_term": family, "textual_search_properties": "familyName"}
    before = client.fonts()
    named = [font_id for font_id, font in before.items() if font["familyName"] == family]
    if not check(len(named) == 1, "one font is called %r: %s" % (family, named)):
        return
    font_id = named[0]

    # The search: each word of the term appears in the family name.
    listed = client.fonts(query)
    check(sorted(listed) == [font_id], "GET /fonts?%s lists %s, not [%d]" % (urlencode(query), sorted(listed), font_id))

    status, _ = client.request("PATCH", "/fonts/%d" % font_id, {"userNote": family})
    check(status == 204, "PATCH note of %r: %d" % (family, status))
    check(client.fonts()[font_id]["userNote"] == family, "the note of %r reads back" % family)

    status, answer = client.request("POST", "/fonts/activity_change?" + urlencode(query), {"activityType": 0})
    changed = sorted(result["id"] for result in json.loads(answer)) if status == 200 else None
    check(changed == [font_id], "activity change of %r changed %s (%d)" % (family, changed, status))

    status, _ = client.request("DELETE", "/fonts?" + urlencode(query))
    check(status == 204, "DELETE /fonts?%s: %d" % (urlencode(query), status))
    after = client.fonts()
    check(sorted(after) == sorted(set(before) - {font_id}),
          "DELETE of %r removed %s" % (family, sorted(set(before) - set(after))))
    for other, font in after.items():
        check(font["userNote"] == before[other]["userNote"] and font["activityType"] == before[other]["activityType"],
              "font %d (%r) changed" % (other, font["familyName"]))


def run_service(build, root):
    """The service over the targets and decoys: (process, port)."""
    fonts = os.path.join(root, "fonts")
    families = TARGETS + DECOYS
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "fixtures", "make_named_fonts.py"), fonts,
                    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"] + families, check=True)
    env = dict(os.environ, HOME=root + "/home", XDG_DATA_HOME=root + "/data", XDG_CONFIG_HOME=root + "/config",
               XDG_CACHE_HOME=root + "/cache", QT_QPA_PLATFORM="offscreen")
    process = subprocess.Popen([os.path.join(build, "tests", "orv_fontservice"), fonts, str(len(families))],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                               cwd=root)
    line = process.stdout.readline().decode()
    while line and not line.startswith("PORT "):
        line = process.stdout.readline().decode()
    if not line:
        raise SystemExit("the service did not start")
    return process, int(line.split()[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int)
    parser.add_argument("--build")
    parser.add_argument("families", nargs="*")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="orvform")
    process = None
    try:
        if args.port:
            port, families = args.port, args.families or TARGETS
        else:
            process, port = run_service(os.path.abspath(args.build), root)
            families = TARGETS
        client = Client(port)
        for family in families:
            act(client, family)
            print("checked:", family, flush=True)
    finally:
        if process:
            process.stdin.close()
            process.wait(180)
        shutil.rmtree(root, ignore_errors=True)
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

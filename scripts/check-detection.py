#!/usr/bin/python3
# Debian's own python3: the collections are made with fontTools from python3-fonttools.
"""Fonts that arrive, change and go by the ways users and programs write them: does the library follow?

Usage: check-detection.py [--orvane PATH] [--case NAME[,NAME...]|all] [--rounds N] [--bound S] [--keep]

NAME is one of the cases below or its letter (a slowwrite ... k fuseview, in
this order; killedburst, heldvez, halfstopped, unreadable and idlelimit have none).

Runs the real service (build/bin/Orvane --async --dontStartNativeFM) for a
user of its own (temporary HOME with XDG folders and a runtime folder under
it, and a fontconfig of that user's own: ~/.local/share/fonts, ~/.fonts and
the case's own folders, its cache in ~/.cache/fontconfig), on a library of
one face made with orvfontadder, so that a start scans nothing. Fonts are
Debian's, by absolute path. Cases (each a function below):

  slowwrite  a font copied into ~/.local/share/fonts 4 KiB every 50 ms: never
             listed by GET /fonts before it is whole, listed with its family once
             whole
  halfwrite  half a font left 3 s, then the rest: never in the library while
             truncated, in with its family once whole
  dotfonts   a font copied into ~/.fonts (made while the service runs) arrives
  replaced   a font written over in place (cp over it) by another family: the
             record and fc-list show the new family
  twins      a.ttf and A.ttf with the same bytes: two records; a note set on one
             is not on the other; both replaced by a new version: each keeps its
             note
  burst      2,000 fonts in the folder (cached, the library counts them as seen),
             100 more copied quickly, SIGTERM 2 s later: the service ends within
             1 s, nothing of it left running; after a restart all 100 are in
  killedburst 500 fonts copied at once into one new folder (even rounds) or
             50 (odd rounds), the service killed (SIGKILL) once round N's N
             tenths of them are listed (round 0 at once): nothing of it left
             10 s later, and after the next start all 500 are in, each once
  pipefolder ~/.fonts made with a FIFO named held.ttf already in it (it holds
             fontconfig's scan of the new folder), 3 s later the FIFO removed and
             a font copied in: it arrives (library and fc-list)
  fifo       a FIFO named x.ttf in the font folder for 10 s, then removed, then a
             font copied: it arrives; `timeout 10 fc-list`, run every 2 s
             meanwhile, never times out behind a fontconfig lock the service or
             its children hold (one that opens the pipe itself hangs as it does
             with no service at all, which each round shows first: it is told,
             not failed)
  heldlock   another sqlite3 holds user.db (BEGIN EXCLUSIVE) 20 s while 3 fonts
             are copied; after the hold one more: all 4 in within 60 s, same
             service process
  heldvez    the same with vez.db held, which every stored face writes
  collection a 2-face .ttc (Carlito Regular+Bold, made now with fontTools)
             written over by one of Caladea: both records show Caladea; the same
             while the service was stopped, and fc-list names Caladea
  stopped    a font replaced by another family while the service is stopped:
             after the start the record, fc-list and fc-match name the new family
  halfstopped half a font written while the service is stopped and found
             by the next start, long left alone (passed over as a file that
             cannot be opened); written to its end while stopped again: after
             the next start the library and fc-list name its family
  fuseview   a bindfs view of a folder, the view listed in fontconfig's config,
             fonts copied into the folder beneath it: in the library (needs root)
  unreadable as an ordinary user (nobody, when run as root: root reads what the
             permissions deny), a font in a folder fonts.conf lists; the folder
             made unreadable (chmod 000) while the service is stopped, the
             service started, the folder made readable: the font is back in the
             library (the all-fonts group counts it) and in fc-list
  idlelimit  past the limit of folder watches (a user namespace of its own whose
             limit is 0) with a configuration file in the home folder
             (~/.fonts.conf, which fontconfig reads): no fc-cache run while idle
             120 s, nor after `touch ~/notes.txt` (needs user namespaces)
  symlinked  in a folder fontconfig's config lists (not ~/.local/share/fonts),
             f.ttf (Carlito, with a note) replaced by a link to Other.ttf
             (Caladea, copied in earlier and in the library too) made beside it
             and moved over it (ln -s, mv -T): the record names Caladea and
             keeps the note, fc-list names Caladea; symlinkedfar with Other.ttf
             outside every font folder, symlinkedstopped and
             symlinkedfarstopped with the link made while the service is stopped
  folderlink the folder fontconfig's config lists is a link to a folder
             whose f.ttf (Carlito, with a note) is stored; the link pointed at
             another folder whose f.ttf (Caladea) is older: the record names
             Caladea and keeps the note; folderlinkstopped while stopped

Waits poll with a bound (--bound, default 120 s); a wait that runs into it
fails the round, printed with what was seen. Prints per round PASS/FAIL and
its time, per case a summary line; exits 1 when a round failed. A check by
use run by hand, not a CI test: a round takes from 10 s to several minutes.
Loopback only.
"""
import argparse
import ctypes
import json
import logging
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
DEFAULT_ORVANE = os.path.join(HERE, "..", "build", "bin", "Orvane")

CARLITO = "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"
CARLITO_BOLD = "/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf"
CALADEA = "/usr/share/fonts/truetype/crosextra/Caladea-Regular.ttf"
CALADEA_BOLD = "/usr/share/fonts/truetype/crosextra/Caladea-Bold.ttf"
LIBERATION_SERIF = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf"
LIBERATION_SANS = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
LIBERATION_MONO = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf"
DEJAVU_SERIF = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
# The one face of every fresh library; in no folder the user's fontconfig reads.
LIBRARY_FACE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FAMILIES = {CARLITO: "Carlito", CARLITO_BOLD: "Carlito", CALADEA: "Caladea", CALADEA_BOLD: "Caladea",
            LIBERATION_SERIF: "Liberation Serif", LIBERATION_SANS: "Liberation Sans",
            LIBERATION_MONO: "Liberation Mono", DEJAVU_SERIF: "DejaVu Serif"}

BOUND = 120.0

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from bench_installedfonts import debian_fonts  # noqa: E402
from bench_userdatawrites import request as bench_request  # noqa: E402


def become_subreaper():
    """Services the launcher leaves become this script's children, so that
    their end is told by reaping them (PR_SET_CHILD_SUBREAPER)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


become_subreaper()


class Fail(Exception):
    pass


def request(port, method, path, body=None):
    return bench_request(port, method, path, body, timeout=BOUND)


def wait_until(what, probe, bound=None):
    """Polls probe() -> (done, seen) until done; returns the seconds taken. Fails with the last seen at the bound."""
    bound = BOUND if bound is None else bound
    began = time.monotonic()
    seen = None
    while True:
        done, seen = probe()
        if done:
            return time.monotonic() - began
        if time.monotonic() - began > bound:
            raise Fail("%s: not within %.0f s; seen: %s" % (what, bound, seen))
        time.sleep(0.25)


def family_of(path):
    return FAMILIES[path]


class User:
    """A user of its own: HOME, XDG folders, runtime folder, fontconfig, library."""

    def __init__(self, orvane, name, extra_dirs=()):
        self.orvane = os.path.realpath(orvane)
        self.root = tempfile.mkdtemp(prefix="orv-check-%s-" % name)
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.home, ".local", "share")
        self.fonts = os.path.join(self.data, "fonts")
        self.library = os.path.join(self.data, ".orvane")
        self.port = None
        # What the service and fontconfig's programs are started under.
        self.runas = []
        self.mounts = []
        self.starts = []
        runtime = os.path.join(self.root, "runtime")
        for folder in (self.fonts, self.library, os.path.join(self.home, ".config"),
                       os.path.join(self.home, ".cache")):
            os.makedirs(folder, exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.chmod(runtime, 0o700)
        self.conf = os.path.join(self.root, "fonts.conf")
        with open(self.conf, "w") as out:
            # Absolute paths only: prefix="xdg" also reads XDG_DATA_DIRS, the system's fonts among them.
            out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n')
            for folder in (self.fonts, os.path.join(self.home, ".fonts")) + tuple(extra_dirs):
                out.write("  <dir>%s</dir>\n" % folder)
            config = os.path.join(self.home, ".config", "fontconfig")
            out.write('  <cachedir>%s</cachedir>\n'
                      '  <include ignore_missing="yes">%s</include>\n'
                      '  <include ignore_missing="yes">%s</include>\n'
                      '</fontconfig>\n' % (os.path.join(self.home, ".cache", "fontconfig"),
                                            os.path.join(config, "conf.d"), os.path.join(config, "fonts.conf")))
        env = dict(os.environ)
        for key in list(env):
            if key.startswith("XDG_"):
                del env[key]
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=runtime,
                   FONTCONFIG_FILE=self.conf, QT_QPA_PLATFORM="offscreen")
        self.env = env
        self.marker = ("HOME=" + self.home).encode()
        adder = os.path.join(os.path.dirname(self.orvane), "orvfontadder")
        self.template = os.path.join(self.root, "vez.db.template")
        subprocess.run([adder, "--createDatabase", "-d", self.template], check=True, capture_output=True, env=env)
        subprocess.run([adder, "-d", self.template, "-i", LIBRARY_FACE, "--useReducedCharset"], check=True,
                       capture_output=True, env=env)
        shutil.copy(self.template, os.path.join(self.library, "vez.db"))

    def reset_library(self):
        shutil.rmtree(self.library, ignore_errors=True)
        os.makedirs(self.library)
        shutil.copy(self.template, os.path.join(self.library, "vez.db"))

    # The service

    def start(self):
        began = time.monotonic()
        try:
            return self._start()
        finally:
            self.starts.append(time.monotonic() - began)

    def _start(self):
        output = subprocess.run(self.runas + [self.orvane, "--async", "--dontStartNativeFM"], env=self.env,
                                capture_output=True,
                                text=True, timeout=300)
        for line in output.stdout.splitlines():
            if line.startswith("Port:") and int(line.split()[1]) > 0:
                self.port = int(line.split()[1])
                return self.port
        raise Fail("the service did not start: %r %r" % (output.stdout, output.stderr))

    def processes(self):
        """Every process with this user's HOME in its environment: the service and its children."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as env:
                    if self.marker not in env.read().split(b"\0"):
                        continue
                with open("/proc/%s/stat" % entry) as stat:
                    text = stat.read()
            except OSError:
                continue
            state = text.rsplit(")", 1)[1].split()[0]
            if state != "Z":
                found.append((int(entry), text[text.index("(") + 1:text.rindex(")")]))
        return found

    def service_pids(self):
        pids = []
        for pid, _ in self.processes():
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == self.orvane:
                    pids.append(pid)
            except OSError:
                continue
        return pids

    def stop(self, bound=120.0, pids=None):
        """SIGTERM to pids (the service's by default); the seconds until they were reaped.

        A process whose main thread has ended while a thread of it waits in a
        FUSE request has no /proc/PID/exe any more, but has not ended: the
        end is when it is reaped. This script is the service's subreaper, so
        the service, which the launcher leaves, is its child to reap."""
        pids = self.service_pids() if pids is None else pids
        began = time.monotonic()
        for pid in pids:
            os.kill(pid, signal.SIGTERM)
        waiting = set(pids)
        while waiting:
            for pid in list(waiting):
                try:
                    if os.waitpid(pid, os.WNOHANG)[0] == pid:
                        waiting.discard(pid)
                except ChildProcessError:
                    # Not this script's child (started before it): gone
                    # from /proc once its parent reaped it.
                    if not os.path.exists("/proc/%d" % pid):
                        waiting.discard(pid)
            if waiting and time.monotonic() - began > bound:
                raise Fail("the service was not reaped within %.0f s of SIGTERM" % bound)
            time.sleep(0.01)
        self.port = None
        return time.monotonic() - began

    def cleanup(self, keep=False):
        for pid, _ in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for folder in reversed(self.mounts):
            subprocess.run(["umount", "-l", folder], capture_output=True)
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # What the library and fontconfig say

    def records(self):
        """GET /fonts: fileName -> [records]."""
        status, body = request(self.port, "GET", "/fonts?limit=-1")
        if status != 200:
            raise Fail("GET /fonts answered %d" % status)
        found = {}
        for font in json.loads(body):
            found.setdefault(font.get("fileName", ""), []).append(font)
        return found

    def families(self, path):
        return sorted(font.get("familyName") for font in self.records().get(path, []))

    def fc_families(self, path):
        """Per face index of the file, the families fc-list names."""
        output = subprocess.run(self.runas + ["fc-list", "--format", "%{file}|%{index}|%{family}\n"], env=self.env,
                                capture_output=True, text=True, timeout=300).stdout
        faces = {}
        for line in output.splitlines():
            file, index, family = line.split("|", 2)
            if file == path:
                faces[int(index)] = family
        return [faces[i] for i in sorted(faces)]

    def wait_listed(self, path, family, faces=1, also_fc=False):
        """Until GET /fonts lists `faces` records of path, all of family (and fc-list too)."""
        def probe():
            seen = self.families(path)
            done = seen == [family] * faces
            if also_fc:
                fc = self.fc_families(path)
                done = done and len(fc) == faces and all(f.split(",")[0] == family for f in fc)
                seen = "library %s, fc-list %s" % (seen, fc)
            return done, seen
        return wait_until("%s as %d x %s" % (os.path.basename(path), faces, family), probe)


def copy_in(source, target):
    shutil.copyfile(source, target)


def cp_over(source, target):
    """Written over in place, as cp does it: the same inode truncated and written."""
    subprocess.run(["cp", source, target], check=True)


# The cases: each takes a fresh User and returns a short text of its times, or raises Fail.

def case_slowwrite(user):
    user.start()
    target = os.path.join(user.fonts, "slow.ttf")
    with open(CARLITO, "rb") as f:
        data = f.read()
    early = []
    stop_event = threading.Event()
    whole_at = [None]

    def watch():
        while not stop_event.is_set():
            asked = time.monotonic()
            seen = user.records().get(target)
            if seen and (whole_at[0] is None or asked < whole_at[0]):
                early.append((asked, os.path.getsize(target), [f.get("familyName") for f in seen]))
            stop_event.wait(0.1)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    began = time.monotonic()
    try:
        with open(target, "wb") as out:
            for offset in range(0, len(data), 4096):
                out.write(data[offset:offset + 4096])
                out.flush()
                time.sleep(0.05)
        whole_at[0] = time.monotonic()
        written = whole_at[0] - began
        waited = user.wait_listed(target, "Carlito")
    finally:
        stop_event.set()
        watcher.join()
    if early:
        raise Fail("listed before whole: %d times, first at %d of %d bytes as %s" % (
            len(early), early[0][1], len(data), early[0][2]))
    # A part taken for a whole broken font would have been refused on the way.
    refused = sum(1 for kind, text in log_entries(user) if kind == 7 and text == target)
    if refused:
        raise Fail("fontslog refused it %d times while it was written" % refused)
    return "written in %.1f s, listed %.1f s after whole, never refused" % (written, waited)


def case_halfwrite(user):
    user.start()
    target = os.path.join(user.fonts, "half.ttf")
    with open(LIBERATION_SERIF, "rb") as f:
        data = f.read()
    with open(target, "wb") as out:
        out.write(data[:len(data) // 2])
    seen_truncated = []
    began = time.monotonic()
    while time.monotonic() - began < 3.0:
        seen = user.records().get(target)
        if seen:
            seen_truncated.append([f.get("familyName") for f in seen])
        time.sleep(0.2)
    with open(target, "ab") as out:
        out.write(data[len(data) // 2:])
    whole_at = time.monotonic()
    try:
        waited = user.wait_listed(target, "Liberation Serif")
    except Fail as fail:
        refused = sum(1 for kind, text in log_entries(user) if kind == 7 and text == target)
        raise Fail("%s; fontslog refused it %d times; fc-list: %s" % (fail, refused, user.fc_families(target)))
    # Once whole, left a while: it must stay one record (nothing broken kept beside it).
    time.sleep(3.0)
    after = user.families(target)
    if seen_truncated:
        raise Fail("listed while truncated: %s" % seen_truncated[0])
    if after != ["Liberation Serif"]:
        raise Fail("3 s after arriving the records are %s" % after)
    return "listed %.1f s after whole (%.1f s)" % (waited, time.monotonic() - whole_at)


def case_dotfonts(user):
    user.start()
    folder = os.path.join(user.home, ".fonts")
    os.makedirs(folder)
    target = os.path.join(folder, "dot.ttf")
    copy_in(LIBERATION_SANS, target)
    waited = user.wait_listed(target, "Liberation Sans", also_fc=True)
    return "listed (and in fc-list) %.1f s after the copy" % waited


def case_pipefolder(user):
    user.start()
    folder = os.path.join(user.home, ".fonts")
    os.makedirs(folder)
    fifo = os.path.join(folder, "held.ttf")
    os.mkfifo(fifo)
    # The service makes fontconfig's cache of the new folder: the pipe holds that scan until ended.
    time.sleep(3.0)
    os.remove(fifo)
    target = os.path.join(folder, "after.ttf")
    copy_in(DEJAVU_SERIF, target)
    waited = user.wait_listed(target, "DejaVu Serif", also_fc=True)
    return "listed (and in fc-list) %.1f s after the copy" % waited


def case_replaced(user):
    user.start()
    target = os.path.join(user.fonts, "replaced.ttf")
    copy_in(CARLITO, target)
    first = user.wait_listed(target, "Carlito")
    cp_over(CALADEA, target)
    second = user.wait_listed(target, "Caladea", also_fc=True)
    return "Carlito listed in %.1f s; Caladea (library and fc-list) %.1f s after cp over it" % (first, second)


def new_version(source, target, revision):
    """The font with another version: head.fontRevision and the version string changed."""
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    from fontTools.ttLib import TTFont
    font = TTFont(source)
    font["head"].fontRevision = revision
    for record in font["name"].names:
        if record.nameID == 5:
            record.string = "Version %.3f" % revision
    font.save(target)


def case_twins(user):
    user.start()
    lower = os.path.join(user.fonts, "a.ttf")
    upper = os.path.join(user.fonts, "A.ttf")
    copy_in(CARLITO, lower)
    copy_in(CARLITO, upper)
    first = user.wait_listed(lower, "Carlito") + user.wait_listed(upper, "Carlito")

    def record(path):
        found = user.records().get(path, [])
        if len(found) != 1:
            raise Fail("%d records of %s" % (len(found), os.path.basename(path)))
        return found[0]

    def note_of(path):
        status, body = request(user.port, "GET", "/fonts/%d" % record(path)["id"])
        if status != 200:
            raise Fail("GET /fonts/<%s> answered %d" % (os.path.basename(path), status))
        return json.loads(body).get("userNote") or ""

    lower_id, upper_id = record(lower)["id"], record(upper)["id"]
    if lower_id == upper_id:
        raise Fail("a.ttf and A.ttf share id %d" % lower_id)
    status, _ = request(user.port, "PATCH", "/fonts/%d" % lower_id, {"userNote": "lower note"})
    if status != 204:
        raise Fail("PATCH of a.ttf's note answered %d" % status)
    notes = (note_of(lower), note_of(upper))
    if notes != ("lower note", ""):
        raise Fail("after the note on a.ttf: a.ttf %r, A.ttf %r" % notes)
    status, _ = request(user.port, "PATCH", "/fonts/%d" % upper_id, {"userNote": "upper note"})
    if status != 204:
        raise Fail("PATCH of A.ttf's note answered %d" % status)
    notes = (note_of(lower), note_of(upper))
    if notes != ("lower note", "upper note"):
        raise Fail("after the note on A.ttf: a.ttf %r, A.ttf %r" % notes)

    newer = os.path.join(user.root, "Carlito-newer.ttf")
    new_version(CARLITO, newer, 9.5)
    began = time.monotonic()
    cp_over(newer, lower)
    cp_over(newer, upper)

    def probe():
        seen = {}
        for path in (lower, upper):
            found = user.records().get(path, [])
            seen[os.path.basename(path)] = [(f.get("version"), f.get("userNote")) for f in found]
        done = all(len(v) == 1 and "9.5" in (v[0][0] or "") for v in seen.values())
        return done, seen
    wait_until("both twins at the new version", probe)
    took = time.monotonic() - began
    notes = (note_of(lower), note_of(upper))
    if notes != ("lower note", "upper note"):
        raise Fail("after the new version: a.ttf %r, A.ttf %r" % notes)
    ids = (record(lower)["id"], record(upper)["id"])
    return "two records in %.1f s; new version in both %.1f s after the copies, notes kept (ids %s -> %s)" % (
        first, took, (lower_id, upper_id), ids)


BURST_PREPARED = {}


def prepare_burst(user, available):
    for number in range(2000):
        source = available[number % len(available)]
        shutil.copy(source, os.path.join(user.fonts, "c%04d-%s" % (number, os.path.basename(source))))
    subprocess.run(["fc-cache"], env=user.env, check=True, capture_output=True)


def case_burst(user, number=0):
    available = debian_fonts()
    began = time.monotonic()
    prepare_burst(user, available)
    prepared = time.monotonic() - began
    user.start()
    time.sleep(1.0)
    names = []
    for index in range(100):
        source = available[(number * 100 + index + 7) % len(available)]
        name = "burst-%03d-%s" % (index, os.path.basename(source))
        shutil.copy(source, os.path.join(user.fonts, name))
        names.append(name)
    time.sleep(2.0)
    before = len({os.path.join(user.fonts, n) for n in names} & set(user.records()))
    service = user.service_pids()
    children = [p for p in user.processes() if p[0] not in service]
    began = time.monotonic()
    for pid in service:
        os.kill(pid, signal.SIGTERM)
    while user.service_pids():
        if time.monotonic() - began > BOUND:
            raise Fail("the service did not end within %.0f s of SIGTERM" % BOUND)
        time.sleep(0.005)
    ended = time.monotonic() - began
    # Whatever of it still runs a second after SIGTERM hangs on without it.
    time.sleep(max(0.0, 1.0 - (time.monotonic() - began)))
    left = user.processes()
    probe = subprocess.run(["timeout", "10", "fc-list"], env=user.env, capture_output=True)
    problems = []
    if ended > 1.0:
        problems.append("ended %.2f s after SIGTERM" % ended)
    if left:
        problems.append("still running 1 s after SIGTERM: %s" % left)
    if probe.returncode != 0:
        problems.append("fc-list after the end exited %d" % probe.returncode)
    user.start()
    paths = {os.path.join(user.fonts, n) for n in names}

    def arrived():
        listed = set(user.records())
        missing = sorted(os.path.basename(p) for p in paths - listed)
        return not missing, "%d missing, e.g. %s" % (len(missing), missing[:3])
    try:
        restart = wait_until("all 100 after the restart", arrived, bound=max(BOUND, 300.0))
    except Fail as fail:
        problems.append(str(fail))
        restart = None
    # The 2,000 counted as seen stay out: the library holds its one face and the 100.
    stored = sum(len(faces) for faces in user.records().values())
    if problems:
        raise Fail("; ".join(problems) + "; children at SIGTERM: %s; %d records" % (children, stored))
    return ("2,000 made in %.0f s; %d of 100 in before SIGTERM, which ended it in %.2f s (children then: %s; "
            "none left); all 100 in %.1f s after the restart, %d records" % (
                prepared, before, ended, sorted(name for _, name in children) or "none", restart, stored))


def case_killedburst(user, number=0):
    """500 fonts copied at once, into one new folder (even rounds) or 50 (odd
    rounds), the service killed (SIGKILL) at a moment of the intake the
    round's number sets; after the next start every font is in, once."""
    available = debian_fonts()
    user.start()
    time.sleep(1.0)
    folders = 1 if number % 2 == 0 else 50
    paths = []
    for index in range(500):
        folder = os.path.join(user.fonts, "burst-%02d" % (index % folders))
        os.makedirs(folder, exist_ok=True)
        source = available[(number * 500 + index) % len(available)]
        path = os.path.join(folder, "k%03d-%s" % (index, os.path.basename(source)))
        shutil.copy(source, path)
        paths.append(path)
    # The moments spread over the whole intake: round N kills once N tenths
    # of the fonts are listed (round 0 at once), whatever the machine's pace.
    began = time.monotonic()
    wanted = len(paths) * (number % 10) // 10
    before = 0
    while number % 10 and time.monotonic() - began < BOUND:
        before = len(set(paths) & set(user.records()))
        if before >= wanted:
            break
        time.sleep(0.05)
    moment = time.monotonic() - began
    service = user.service_pids()
    for pid in service:
        os.kill(pid, signal.SIGKILL)
    for pid in service:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
    # What the service started ends once it is gone (their channels close).
    began = time.monotonic()
    while user.processes() and time.monotonic() - began < 10.0:
        for pid, _ in user.processes():
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        time.sleep(0.05)
    left = user.processes()
    user.start()

    def arrived():
        listed = set(user.records())
        missing = sorted(os.path.basename(p) for p in set(paths) - listed)
        return not missing, "%d missing, e.g. %s" % (len(missing), missing[:3])
    restart = wait_until("all 500 after the restart", arrived, bound=max(BOUND, 300.0))
    records = user.records()
    twice = [p for p in paths if len(records.get(p, [])) != 1]
    if twice or left:
        raise Fail("records not one per font: %s; left 10 s after the kill: %s" % (twice[:3], left))
    return ("%d folder(s); killed %.1f s into the burst with %d of 500 in; all 500 in %.1f s after the restart, "
            "each once; nothing of the killed service left" % (folders, moment, before, restart))


def waiting_in(pid):
    """Where a process waits: its kernel wait channel and the first frames of its stack (root only)."""
    try:
        with open("/proc/%d/wchan" % pid) as f:
            channel = f.read().strip()
    except OSError:
        return "gone"
    try:
        with open("/proc/%d/stack" % pid) as f:
            frames = [line.split()[-1].split("+")[0] for line in f.read().splitlines()[:4]]
    except OSError:
        frames = []
    return "%s %s" % (channel, "<" + " ".join(frames) + ">" if frames else "")


def fc_list_stuck_at_start(user):
    """The same pipe with no service at all: does fontconfig's own fc-list open it and hang?"""
    fifo = os.path.join(user.fonts, "x.ttf")
    os.mkfifo(fifo)
    try:
        return subprocess.run(["timeout", "10", "fc-list"], env=user.env, capture_output=True).returncode
    finally:
        os.remove(fifo)


def child_pids(pid):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                children.append(int(entry))
    return children


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def lock_holders(folder):
    """Pids holding a POSIX lock on a file of folder now (fontconfig locks its cache files so)."""
    try:
        inodes = {os.stat(os.path.join(folder, name)).st_ino for name in os.listdir(folder)}
    except OSError:
        return set()
    holders = set()
    try:
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if len(fields) > 5 and fields[1] == "POSIX" and int(fields[5].split(":")[-1]) in inodes:
                    holders.add(int(fields[4]))
    except (OSError, ValueError):
        pass
    return holders


def case_fifo(user):
    control = fc_list_stuck_at_start(user)
    user.start()
    service = set(user.service_pids())
    fifo = os.path.join(user.fonts, "x.ttf")
    os.mkfifo(fifo)
    runs = []
    lock = threading.Lock()
    other_holds = [0]
    children = set()
    longest_hold = [0.0]
    held_since = None
    cache = os.path.join(user.home, ".cache", "fontconfig")

    def tree_of(pids):
        tree = set(pids)
        for pid in pids:
            tree |= set(child_pids(pid))
        return tree

    def probe_fc(at):
        began = time.monotonic()
        process = subprocess.Popen(["timeout", "10", "fc-list"], env=user.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        waited = ""
        # Where fc-list (the child of timeout) waits 5 s on, if it still runs then.
        try:
            process.wait(timeout=5.0)
        except subprocess.TimeoutExpired:
            for pid in child_pids(process.pid):
                waited = waiting_in(pid)
                if waited.startswith("fcntl_setlk"):
                    holders = lock_holders(cache)
                    waited += " behind %s" % sorted("%d %s" % (p, process_name(p)) for p in holders)
                    if holders & tree_of(service):
                        waited += " (the service's)"
        process.wait()
        with lock:
            runs.append((at, process.returncode, time.monotonic() - began, waited))

    # One fc-list every 2 s while the pipe is there, each bounded by timeout 10, the first once the service
    # has had the time to look at the new file (left alone 1 s) and to start a child of fontconfig's.
    probes = []
    began = time.monotonic()
    next_probe = 2
    while time.monotonic() - began < 10.0:
        if next_probe < 10 and time.monotonic() - began >= next_probe:
            probe = threading.Thread(target=probe_fc, args=(next_probe,), daemon=True)
            probe.start()
            probes.append(probe)
            next_probe += 2
        # A lock of fontconfig's held by the service or its children is one a program of the user may wait on.
        tree = tree_of(service)
        holders = lock_holders(cache)
        if holders - tree:
            other_holds[0] += 1
        for pid in tree - service:
            children.add(process_name(pid))
        now = time.monotonic()
        if holders & tree:
            held_since = held_since or now
            longest_hold[0] = max(longest_hold[0], now - held_since)
        else:
            held_since = None
        time.sleep(0.1)
    os.remove(fifo)
    for probe in probes:
        probe.join()
    target = os.path.join(user.fonts, "after.ttf")
    copy_in(DEJAVU_SERIF, target)
    waited = user.wait_listed(target, "DejaVu Serif")
    runs.sort()
    stuck = [r for r in runs if r[1] == 124]
    told = ", ".join("at %d s: exit %d after %.1f s%s" % (at, code, took, " waiting in " + where if where else "")
                     for at, code, took, where in runs)
    summary = ("fc-list while the pipe was there: %s; with no service running: exit %d; the longest hold of a "
               "fontconfig lock by the service or its children %.1f s, by others (fc-list) seen %d times; the "
               "service's children meanwhile: %s; the font after the pipe listed %.1f s after the copy" % (
                   told, control, longest_hold[0], other_holds[0], sorted(children) or "none", waited))
    # fc-list that opens the pipe itself (fifo_open) hangs whatever the service does, as the run with no
    # service shows, and those after it wait on its cache lock: fontconfig's own. A fc-list that times out
    # behind a lock of the service's, or a lock the service keeps as long as fc-list waits, is the fault.
    theirs = [r for r in stuck if "(the service's)" in r[3]]
    if theirs or longest_hold[0] >= 10.0 or (stuck and control != 124):
        raise Fail(summary)
    if stuck:
        return "PASS with %d of %d fc-list timed out by fontconfig itself: %s" % (len(stuck), len(runs), summary)
    return summary


def log_entries(user):
    try:
        with open(os.path.join(user.library, "fontslog"), encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError:
        return []
    entries = []
    for line in lines:
        parts = line.split("||||")
        if len(parts) >= 2 and parts[1].strip().isdigit():
            entries.append((int(parts[1]), parts[2] if len(parts) > 2 else ""))
    return entries


def hold_database(user, name):
    """Another sqlite3 process holding the service's database (BEGIN EXCLUSIVE, kept open) 20 s while 3 fonts
    are copied; after the hold one more: all 4 in the library within 60 s, by the same service process."""
    user.start()
    service = user.service_pids()
    database = os.path.join(user.library, name)
    holder = subprocess.Popen(["sqlite3", database], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, bufsize=1)
    holder.stdin.write(".timeout 60000\nBEGIN EXCLUSIVE;\nSELECT 'held';\n")
    holder.stdin.flush()
    answer = holder.stdout.readline().strip()
    if answer != "held":
        holder.kill()
        raise Fail("sqlite3 did not take the lock: %r" % answer)
    held_at = time.monotonic()
    sources = [LIBERATION_SERIF, LIBERATION_SANS, LIBERATION_MONO, CARLITO]
    targets = [os.path.join(user.fonts, "held-%d.ttf" % i) for i in range(4)]
    for source, target in zip(sources[:3], targets[:3]):
        copy_in(source, target)
        time.sleep(1.0)
    time.sleep(max(0.0, 20.0 - (time.monotonic() - held_at)))
    during = [t for t in targets[:3] if t in user.records()]
    holder.stdin.write("COMMIT;\n.quit\n")
    holder.stdin.flush()
    holder.wait(timeout=60)
    released = time.monotonic()
    if released - held_at > 25.0:
        raise Fail("the hold took %.1f s to end (COMMIT and quit)" % (released - held_at))
    copy_in(sources[3], targets[3])

    def probe():
        listed = user.records()
        seen = {os.path.basename(t): [f.get("familyName") for f in listed.get(t, [])] for t in targets}
        done = all(seen[os.path.basename(t)] == [family_of(s)] for s, t in zip(sources, targets))
        return done, seen
    wait_until("all 4 after the hold", probe, bound=60.0)
    took = time.monotonic() - released
    if user.service_pids() != service:
        raise Fail("the service changed: %s -> %s" % (service, user.service_pids()))
    kinds = [kind for kind, _ in log_entries(user)]
    return ("%d of 3 listed during the 20 s hold of %s; all 4 in %.1f s after it ended, same process; "
            "fontslog: %d pauses, %d resumes, %d messages" % (len(during), name, took, kinds.count(4),
                                                              kinds.count(5), kinds.count(12)))


def case_heldlock(user):
    return hold_database(user, "user.db")


def case_heldvez(user):
    return hold_database(user, "vez.db")


def make_collection(faces, target):
    logging.getLogger("fontTools").setLevel(logging.ERROR)
    from fontTools.ttLib import TTFont
    from fontTools.ttLib.ttCollection import TTCollection
    collection = TTCollection()
    collection.fonts = [TTFont(face) for face in faces]
    collection.save(target)


def case_collection(user):
    carlito = os.path.join(user.root, "carlito.ttc")
    caladea = os.path.join(user.root, "caladea.ttc")
    make_collection([CARLITO, CARLITO_BOLD], carlito)
    make_collection([CALADEA, CALADEA_BOLD], caladea)
    running = os.path.join(user.fonts, "running.ttc")
    stopped = os.path.join(user.fonts, "stopped.ttc")
    user.start()
    copy_in(carlito, running)
    copy_in(carlito, stopped)
    first = user.wait_listed(running, "Carlito", faces=2) + user.wait_listed(stopped, "Carlito", faces=2)
    cp_over(caladea, running)
    live = user.wait_listed(running, "Caladea", faces=2, also_fc=True)
    ended = user.stop()
    cp_over(caladea, stopped)
    user.start()
    after = user.wait_listed(stopped, "Caladea", faces=2, also_fc=True)
    return ("Carlito faces in %.1f s; written over while running: Caladea in library and fc-list %.1f s after; "
            "while stopped (stop %.1f s): %.1f s after the start" % (first, live, ended, after))


def case_stopped(user):
    target = os.path.join(user.fonts, "stopped.ttf")
    user.start()
    copy_in(LIBERATION_MONO, target)
    first = user.wait_listed(target, "Liberation Mono")
    ended = user.stop()
    cp_over(DEJAVU_SERIF, target)
    user.start()

    def probe():
        library = user.families(target)
        fc = user.fc_families(target)
        match = subprocess.run(["fc-match", "--format", "%{file}|%{family}", "DejaVu Serif"], env=user.env,
                               capture_output=True, text=True).stdout
        done = library == ["DejaVu Serif"] and fc == ["DejaVu Serif"] and match == target + "|DejaVu Serif"
        return done, "library %s, fc-list %s, fc-match %r" % (library, fc, match)
    after = wait_until("the new family after the start", probe)
    return "first family in %.1f s; replaced while stopped (stop %.1f s): new family %.1f s after the start" % (
        first, ended, after)


def case_halfstopped(user):
    target = os.path.join(user.fonts, "half.ttf")
    user.start()
    user.stop()
    with open(LIBERATION_SERIF, "rb") as f:
        data = f.read()
    with open(target, "wb") as out:
        out.write(data[:len(data) // 2])
    time.sleep(1.5)
    user.start()

    def listed_half():
        fc = user.fc_families(target)
        return bool(fc), "fc-list %s" % fc
    wait_until("the half file listed by fc-list", listed_half)
    time.sleep(3.0)
    if user.records().get(target):
        raise Fail("the half file was stored: %s" % user.families(target))
    half_family = user.fc_families(target)
    ended = user.stop()
    with open(target, "ab") as out:
        out.write(data[len(data) // 2:])
    user.start()

    def probe():
        library = user.families(target)
        fc = user.fc_families(target)
        return library == ["Liberation Serif"] and fc == ["Liberation Serif"], "library %s, fc-list %s" % (library, fc)
    after = wait_until("Liberation Serif after the start", probe)
    return "half passed over (fc-list %s); completed while stopped (stop %.1f s): library and fc-list %.1f s " \
           "after the start" % (half_family, ended, after)


def case_fuseview(user):
    if os.geteuid() != 0:
        raise Fail("needs root to mount the bindfs view")
    source, view = user.extra
    result = subprocess.run(["bindfs", source, view], capture_output=True, text=True)
    if result.returncode != 0:
        raise Fail("bindfs: %s" % result.stderr.strip())
    user.mounts.append(view)
    user.start()
    time.sleep(2.0)
    pairs = [(LIBERATION_SANS, "one.ttf"), (CALADEA, "two.ttf")]
    began = time.monotonic()
    for font, name in pairs:
        copy_in(font, os.path.join(source, name))

    def probe():
        listed = user.records()
        seen = {name: [f.get("familyName") for f in listed.get(os.path.join(view, name), [])] for _, name in pairs}
        return all(seen[name] == [family_of(font)] for font, name in pairs), seen
    wait_until("the fonts beneath the view", probe)
    took = time.monotonic() - began
    subprocess.run(["umount", view], capture_output=True)
    user.mounts.remove(view)
    return "both listed through the view %.1f s after the copies" % took


NOBODY = 65534


def all_fonts_count(user):
    """The all-fonts group's count, asked as the service's own user (it answers no other)."""
    output = subprocess.run(user.runas + ["curl", "-s", "--noproxy", "*", "http://127.0.0.1:%d/groups" % user.port],
                            capture_output=True, text=True, timeout=BOUND).stdout
    try:
        return [group["font_count"] for group in json.loads(output) if group["id"] == -100][0]
    except (ValueError, IndexError, KeyError):
        return None


def case_unreadable(user):
    _, folder = user.extra
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", "%d:%d" % (NOBODY, NOBODY), user.root, os.path.dirname(folder)], check=True)
        os.chmod(user.root, 0o755)
        os.chmod(os.path.dirname(folder), 0o755)
        user.runas = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups"]
    user.start()
    target = os.path.join(folder, "studio.ttf")
    subprocess.run(user.runas + ["cp", CALADEA, target], check=True)

    def counted(number):
        def probe():
            seen = all_fonts_count(user)
            return seen == number, seen
        return probe
    wait_until("the font in the library", counted(2))
    os.chmod(folder, 0)
    wait_until("the font missing once its folder is unreadable", counted(1))
    user.stop()
    user.start()
    wait_until("the font missing after the start", counted(1))
    began = time.monotonic()
    os.chmod(folder, 0o755)
    back = wait_until("the font back once its folder is readable", counted(2))

    def listed():
        seen = user.fc_families(target)
        return seen == ["Caladea"], seen
    wait_until("the font in fc-list", listed)
    return "back in the library %.2f s after chmod 755, in fc-list %.2f s" % (back, time.monotonic() - began)


def case_idlelimit(user):
    with open(os.path.join(user.home, ".fonts.conf"), "w") as out:
        out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                  '<fontconfig></fontconfig>\n')
    with open(user.conf) as conf:
        text = conf.read()
    with open(user.conf, "w") as conf:
        conf.write(text.replace("</fontconfig>", '  <include ignore_missing="yes">%s</include>\n</fontconfig>'
                                % os.path.join(user.home, ".fonts.conf")))
    user.runas = ["unshare", "--user", "--map-root-user", "sh", "-c",
                  'echo 0 > /proc/sys/user/max_inotify_watches && exec "$@"', "sh"]
    user.start()
    service = user.service_pids()
    if len(service) != 1:
        raise Fail("expected one service, found %s" % service)

    def runs(seconds):
        found = set()
        began = time.monotonic()
        while time.monotonic() - began < seconds:
            found |= {pid for pid in child_pids(service[0]) if process_name(pid) == "fc-cache"}
            time.sleep(0.005)
        return len(found)
    runs(10.0)  # the start's own
    idle = runs(120.0)
    with open(os.path.join(user.home, "notes.txt"), "w") as note:
        note.write("note\n")
    touched = runs(10.0)
    if idle or touched:
        raise Fail("fc-cache ran %d times in 120 s idle and %d times after touch ~/notes.txt" % (idle, touched))
    return "no fc-cache run in 120 s idle nor after touch ~/notes.txt"
def give_note(user, font):
    fid = user.records()[font][0]["id"]
    status, _ = request(user.port, "PATCH", "/fonts/%d" % fid, {"userNote": "f note"})
    if status != 204:
        raise Fail("PATCH of %s's note answered %d" % (os.path.basename(font), status))


def wait_caladea_with_note(user, font):
    """Until the record of font names Caladea with the note give_note gave, and fc-list names Caladea."""
    def probe():
        found = user.records().get(font, [])
        fc = user.fc_families(font)
        seen = [(f.get("familyName"), f.get("userNote")) for f in found]
        return seen == [("Caladea", "f note")] and fc == ["Caladea"], "library %s, fc-list %s" % (seen, fc)
    return wait_until("%s as Caladea with its note" % os.path.basename(font), probe)


def case_symlinked(user, elsewhere=False, stopped=False):
    """f.ttf replaced by a link to an older font: in the same folder (also in the library) or elsewhere."""
    folder = user.extra[0]
    user.start()
    target = os.path.join(user.root if elsewhere else folder, "Other.ttf")
    copy_in(CALADEA, target)
    first = 0.0
    if not elsewhere:
        first += user.wait_listed(target, "Caladea")
    # The target's change time lies before the analysis of f.ttf, in whole seconds too.
    time.sleep(1.1)
    font = os.path.join(folder, "f.ttf")
    copy_in(CARLITO, font)
    first += user.wait_listed(font, "Carlito")
    give_note(user, font)
    ended = 0.0
    if stopped:
        ended = user.stop()
    link = os.path.join(folder, "f.tmp")
    os.symlink(target, link)
    subprocess.run(["mv", "-T", link, font], check=True)
    if stopped:
        user.start()
    after = wait_caladea_with_note(user, font)
    if not elsewhere and user.families(target) != ["Caladea"]:
        raise Fail("Other.ttf's record after the link: %s" % user.families(target))
    return "first fonts in %.1f s; %s (stop %.1f s): Caladea with the note in library and fc-list %.1f s after" % (
        first, "linked while stopped" if stopped else "linked while running", ended, after)


def case_folderlink(user, stopped=False):
    """The listed folder is a link to a folder; pointed at another folder whose f.ttf is older."""
    listed = user.extra[0]
    scratch = os.path.dirname(listed)
    first, other = os.path.join(scratch, "a"), os.path.join(scratch, "b")
    os.rmdir(listed)
    os.makedirs(first)
    os.makedirs(other)
    os.symlink("a", listed)
    copy_in(CALADEA, os.path.join(other, "f.ttf"))
    time.sleep(1.1)
    user.start()
    font = os.path.join(listed, "f.ttf")
    copy_in(CARLITO, font)
    first_in = user.wait_listed(font, "Carlito")
    give_note(user, font)
    ended = user.stop() if stopped else 0.0
    os.symlink("b", listed + ".tmp")
    subprocess.run(["mv", "-T", listed + ".tmp", listed], check=True)
    if stopped:
        user.start()
    after = wait_caladea_with_note(user, font)
    return "Carlito in %.1f s; folder link pointed elsewhere %s (stop %.1f s): Caladea with the note %.1f s after" % (
        first_in, "while stopped" if stopped else "while running", ended, after)


CASES = {
    "slowwrite": case_slowwrite,
    "halfwrite": case_halfwrite,
    "dotfonts": case_dotfonts,
    "pipefolder": case_pipefolder,
    "replaced": case_replaced,
    "twins": case_twins,
    "burst": case_burst,
    "killedburst": case_killedburst,
    "fifo": case_fifo,
    "heldlock": case_heldlock,
    "heldvez": case_heldvez,
    "collection": case_collection,
    "stopped": case_stopped,
    "halfstopped": case_halfstopped,
    "fuseview": case_fuseview,
    "unreadable": case_unreadable,
    "idlelimit": case_idlelimit,
    "symlinked": case_symlinked,
    "symlinkedfar": lambda user: case_symlinked(user, elsewhere=True),
    "symlinkedstopped": lambda user: case_symlinked(user, stopped=True),
    "symlinkedfarstopped": lambda user: case_symlinked(user, elsewhere=True, stopped=True),
    "folderlink": case_folderlink,
    "folderlinkstopped": lambda user: case_folderlink(user, stopped=True),
}


def run_round(name, orvane, number, keep):
    extra = ()
    if name in ("fuseview", "unreadable"):
        scratch = tempfile.mkdtemp(prefix="orv-check-fuse-" if name == "fuseview" else "orv-check-studio-")
        extra = (os.path.join(scratch, "source"), os.path.join(scratch, "view"))
        for folder in extra:
            os.makedirs(folder)
    elif name.startswith("symlinked") or name.startswith("folderlink"):
        # A folder of fontconfig's config, not ~/.local/share/fonts.
        scratch = tempfile.mkdtemp(prefix="orv-check-links-")
        extra = (os.path.join(scratch, "fonts"), os.path.join(scratch, "fonts"))
        os.makedirs(extra[0])
    began = time.monotonic()
    user = None
    ok = False
    try:
        user = User(orvane, name, extra_dirs=extra[1:])
        user.extra = extra
        if name in ("burst", "killedburst"):
            detail = CASES[name](user, number)
        else:
            detail = CASES[name](user)
        detail += "; started in %s s" % ", ".join("%.1f" % t for t in user.starts)
        if user.service_pids():
            detail += ", ended by SIGTERM in %.1f s" % user.stop()
        ok = True
    except Fail as fail:
        detail = str(fail) + (" (kept %s)" % user.root if keep and user else "")
    except Exception as error:  # a broken round is told, and the next one runs
        detail = "%s: %s" % (type(error).__name__, error)
    finally:
        if user:
            user.cleanup(keep and not ok)
        if extra:
            for folder in extra[1:]:
                subprocess.run(["umount", "-l", folder], capture_output=True)
            if ok or not keep:
                shutil.rmtree(os.path.dirname(extra[0]), ignore_errors=True)
    return ok, time.monotonic() - began, detail


LETTERS = dict(zip("abcdefghijk", ["slowwrite", "halfwrite", "dotfonts", "replaced", "twins", "burst", "fifo",
                                   "heldlock", "collection", "stopped", "fuseview"]))


def run_rounds(names, rounds, run):
    """Runs each name's rounds (run(name, number) -> (ok, seconds, detail)),
    prints a line per round and per name, then a summary; the exit status."""
    summary = []
    for name in names:
        times = []
        passed = 0
        for number in range(rounds):
            ok, seconds, detail = run(name, number)
            passed += ok
            times.append(seconds)
            print("%s round %d: %s %.1f s: %s (load %.0f)" % (name, number + 1, "PASS" if ok else "FAIL", seconds,
                                                             detail, os.getloadavg()[0]), flush=True)
        line = "%s: %d of %d passed; round times min %.1f s, median %.1f s, max %.1f s" % (
            name, passed, rounds, min(times), statistics.median(times), max(times))
        summary.append((passed == rounds, line))
        print(line, flush=True)
    if len(summary) > 1:
        print("summary:")
        for _, line in summary:
            print("  " + line)
    return 0 if all(ok for ok, _ in summary) else 1


def main():
    global BOUND
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", default=DEFAULT_ORVANE)
    parser.add_argument("--case", default="all", help="one or more of %s (or their letters a to k), comma "
                        "separated, or all" % ", ".join(CASES))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bound", type=float, default=120.0, help="seconds a wait may take (default 120)")
    parser.add_argument("--keep", action="store_true", help="keep a failed round's folders")
    args = parser.parse_args()
    BOUND = args.bound
    names = list(CASES) if args.case == "all" else [LETTERS.get(n, n) for n in args.case.split(",")]
    for name in names:
        if name not in CASES:
            sys.exit("unknown case %r; cases: %s" % (name, ", ".join(CASES)))
    orvane = os.path.abspath(args.orvane)
    sys.exit(run_rounds(names, args.rounds, lambda name, number: run_round(name, orvane, number, args.keep)))

if __name__ == "__main__":
    main()

#!/usr/bin/python3
# Debian's own python3: the fonts are made with fontTools from python3-fonttools.
"""Fonts put on a share while the service is stopped: do they arrive after the next start?

Usage: check-sharestopped.py [--orvane PATH] [--variant NAME[,NAME...]|all] [--rounds N] [--bound S] [--keep]

Runs the real service (build/bin/Orvane --async --dontStartNativeFM) for a
user of its own (a fresh HOME with its XDG folders and runtime folder) beside
a read-write FUSE mirror (tests/fixtures/mirror_fs.py: libfuse's usual
caching of names and attributes, its own inode numbers), as a network share
is mounted. A round:

  1. one font in the share (old.ttf), made from one small TTF with its family
     renamed (fontTools);
  2. the service started; SIGTERM once GET /fonts lists old.ttf;
  3. while it is stopped, one font put into a new subfolder of the share
     (new/sub.ttf) and one beside the old font (beside.ttf);
  4. the service started again: both in GET /fonts within the bound, and
     fc-list names both.

The base round is the one reported: fonts.conf (FONTCONFIG_FILE) holding
<dir prefix="xdg">fonts</dir> and the mirror's mount point alone, no cache
folder of its own, the fonts written through the mount, renamed in their
family alone, no library yet. Each other variant changes one thing:

  system      the user's ~/.config/fontconfig/fonts.conf read through the
              system's configuration (its conf.d and cache folders)
  cachedir    fonts.conf names a cache folder in the home
  backing     the new fonts written into the folder beneath the mirror
  allnames    the fonts renamed in their full and PostScript names too
  debian      renamed copies of a Debian TTF in place of a made one
  keeptimes   the new fonts made before the first start and copied with
              cp -p: times older than what the first start saw
  sametime    the new fonts' times set to the old font's, to the nanosecond
  samesecond  the folders' and new fonts' times set back to the second the
              first start began (what its caches and stamps saw)
  wholesecs   the mirror tells times without their fraction
  useino      the mirror passes the folder's inode numbers on (use_ino)
  nocache     the mirror has the kernel keep nothing
  below       fonts.conf lists a folder below the mount point
  mountlater  the mirror mounted after the first start, before old.ttf is
              put there
  early       SIGTERM as soon as the port is printed, before old.ttf is
              listed (the next start must take all three)
  firstany    SIGTERM once GET /fonts lists any font (the first scan of the
              system's fonts, which <dir prefix="xdg"> reads, under way)
  pause       30 s between the stop and the puts, and between the puts and
              the start
  library     a library of one face made before (as check-detection.py
              does), so the first start scans nothing and takes what
              fontconfig lists as seen (old.ttf too, which is not waited
              for): SIGTERM once the share's first round has ended

Prints per round PASS/FAIL with its times, per variant a summary; with
--keep a failed round's home, its fontslog and the service's output are
kept. A check by use run by hand, not a CI test. Needs root (the mount).
"""
import argparse
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("check_detection", os.path.join(HERE, "check-detection.py"))
detection = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(detection)
Fail = detection.Fail
MIRROR_FS = os.path.join(HERE, "..", "tests", "fixtures", "mirror_fs.py")

VARIANTS = ("base", "system", "cachedir", "backing", "allnames", "debian", "keeptimes", "sametime", "samesecond",
            "wholesecs", "useino", "nocache", "below", "mountlater", "early", "firstany", "pause", "library")
DEBIAN_TTF = "/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf"


def make_small_font(target):
    """A small TTF of its own: a few box glyphs."""
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    names = [".notdef", "space", "A", "B", "C"]
    builder = FontBuilder(1000, isTTF=True)
    builder.setupGlyphOrder(names)
    builder.setupCharacterMap({32: "space", 65: "A", 66: "B", 67: "C"})
    glyphs = {}
    for number, name in enumerate(names):
        pen = TTGlyphPen(None)
        if name != "space":
            pen.moveTo((50, 0))
            pen.lineTo((50, 700 - number * 50))
            pen.lineTo((550, 700 - number * 50))
            pen.lineTo((550, 0))
            pen.closePath()
        glyphs[name] = pen.glyph()
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics({name: (600, 50) for name in names})
    builder.setupHorizontalHeader(ascent=800, descent=-200)
    builder.setupNameTable({"familyName": "Mirror Sample", "styleName": "Regular",
                            "fullName": "Mirror Sample Regular", "psName": "MirrorSample-Regular"})
    builder.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    builder.setupPost()
    builder.save(target)


def renamed(source, target, family, all_names):
    """source with its family renamed (and its full and PostScript names when all_names)."""
    from fontTools.ttLib import TTFont
    font = TTFont(source)
    for record in font["name"].names:
        if record.nameID in (1, 16):
            record.string = family
        elif all_names and record.nameID == 4:
            record.string = family + " Regular"
        elif all_names and record.nameID == 6:
            record.string = family.replace(" ", "") + "-Regular"
    font.save(target)


class Mirror:
    def __init__(self, source, view, control, options):
        self.view = view
        self.control = control
        self.set({})
        self.process = subprocess.Popen(["/usr/bin/python3", MIRROR_FS] + options + [source, view, control],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        began = time.monotonic()
        while not self.mounted():
            if self.process.poll() is not None or time.monotonic() - began > 20:
                raise Fail("the mirror could not be mounted")
            time.sleep(0.05)

    def set(self, waits):
        waits = dict(waits, log=self.control + ".log")
        with open(self.control + ".tmp", "w") as out:
            json.dump(waits, out)
        os.replace(self.control + ".tmp", self.control)

    def entered_by(self, program):
        try:
            with open(self.control + ".log") as log:
                return any(line.split("\t")[2:3] == [program] for line in log)
        except OSError:
            return False

    def mounted(self):
        with open("/proc/mounts") as mounts:
            return any(line.split()[1] == self.view for line in mounts)

    def close(self):
        subprocess.run(["fusermount", "-u", "-z", self.view], capture_output=True)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def write_conf(user, variant, listed):
    home_conf = os.path.join(user.home, ".config", "fontconfig", "fonts.conf")
    os.makedirs(os.path.dirname(home_conf), exist_ok=True)
    body = '  <dir prefix="xdg">fonts</dir>\n  <dir>%s</dir>\n' % listed
    if variant == "cachedir":
        body += '  <cachedir>%s</cachedir>\n' % os.path.join(user.home, ".cache", "fontconfig")
    with open(home_conf, "w") as out:
        out.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                  '<fontconfig>\n%s</fontconfig>\n' % body)
    if variant == "system":
        user.env.pop("FONTCONFIG_FILE", None)
    else:
        user.env["FONTCONFIG_FILE"] = home_conf
    os.remove(user.conf)


def start_logged(user, log):
    """The service started by hand (as --async does, but without the launcher), its debug lines appended to log."""
    port_file = os.path.join(user.root, "service.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    with open(log, "a") as out:
        out.write("---- start at %.3f\n" % time.time())
        out.flush()
        subprocess.Popen([user.orvane, "--outfile", port_file, "--printStdErr", "--dontStartNativeFM"], env=user.env,
                         stdout=out, stderr=out, start_new_session=True)
    detection.wait_until("the service's port", lambda: (os.path.exists(port_file) and os.path.getsize(port_file) > 0,
                                                        None), 300)
    time.sleep(0.2)
    with open(port_file) as port:
        user.port = int(port.read().strip())
    return user.port


def run_variant(user, scratch, variant, bound, log=None):
    if log:
        user.start = lambda: start_logged(user, log)
    source = os.path.join(scratch, "source")
    view = os.path.join(scratch, "share")
    os.makedirs(source)
    os.makedirs(view)
    listed = os.path.join(view, "fonts") if variant == "below" else view
    inner = "fonts" if variant == "below" else ""
    write_conf(user, variant, listed)
    if variant != "library":
        user.reset_library()
        os.remove(os.path.join(user.library, "vez.db"))
    options = {"wholesecs": ["--whole-seconds"], "useino": ["--use-ino"], "nocache": ["--no-cache"]}.get(variant, [])

    made = os.path.join(scratch, "made")
    os.makedirs(made)
    base = os.path.join(made, "base.ttf")
    if variant == "debian":
        shutil.copyfile(DEBIAN_TTF, base)
    else:
        make_small_font(base)
    for name, family in (("old", "Mirror Old"), ("sub", "Mirror Sub"), ("beside", "Mirror Beside")):
        renamed(base, os.path.join(made, name + ".ttf"), family, variant == "allnames")

    def mount():
        user.mount = Mirror(source, view, os.path.join(scratch, "control"), options)
        if inner:
            os.makedirs(os.path.join(view, inner), exist_ok=True)
    if variant != "mountlater":
        mount()
    old = os.path.join(listed, "old.ttf")
    if variant != "mountlater":
        shutil.copyfile(os.path.join(made, "old.ttf"), old)
    if variant == "keeptimes":
        # Made now, before the first start.
        for name in ("sub", "beside"):
            os.utime(os.path.join(made, name + ".ttf"))
    began = time.time()
    user.start()
    if variant == "mountlater":
        mount()
        shutil.copyfile(os.path.join(made, "old.ttf"), old)
    if variant == "early":
        first = 0.0
    elif variant == "library":
        # A first start beside a library made elsewhere takes what fontconfig
        # lists as seen, old.ttf too: it waits for the share's first round.
        kept = os.path.join(user.home, ".cache", "orvane", "shares")
        first = detection.wait_until("the share's first round", lambda: (bool(os.listdir(kept)) if os.path.isdir(kept)
                                                                         else False, None), bound)
    elif variant == "firstany":
        first = detection.wait_until("a first font", lambda: (bool(user.records()), None), bound)
    else:
        first = detection.wait_until("old.ttf", lambda: (old in user.records(), None), bound)
    user.stop(bound=60.0)
    if variant == "pause":
        time.sleep(30)

    # While stopped.
    where = os.path.join(source, inner) if variant == "backing" else listed
    sub = os.path.join(where, "new", "sub.ttf")
    beside = os.path.join(where, "beside.ttf")
    os.makedirs(os.path.dirname(sub))
    if variant == "keeptimes":
        subprocess.run(["cp", "-p", os.path.join(made, "sub.ttf"), sub], check=True)
        subprocess.run(["cp", "-p", os.path.join(made, "beside.ttf"), beside], check=True)
    else:
        shutil.copyfile(os.path.join(made, "sub.ttf"), sub)
        shutil.copyfile(os.path.join(made, "beside.ttf"), beside)
    if variant == "sametime":
        stamp = os.stat(os.path.join(source, inner, "old.ttf")).st_mtime_ns
        for path in (sub, beside):
            os.utime(path, ns=(stamp, stamp))
    if variant == "samesecond":
        second = int(began)
        for path in (sub, beside, os.path.dirname(sub), where):
            os.utime(path, (second, second))
    if variant == "pause":
        time.sleep(30)
    wanted = [os.path.join(listed, "new", "sub.ttf"), os.path.join(listed, "beside.ttf")]

    restarted = time.monotonic()
    user.start()

    def arrived():
        records = user.records()
        missing = [os.path.relpath(path, listed) for path in wanted + ([] if variant == "library" else [old])
                   if path not in records]
        return not missing, "missing %s" % missing
    try:
        took = detection.wait_until("the fonts put while stopped", arrived, bound)
    except Fail as fail:
        fc = subprocess.run(["fc-list", "--format", "%{file}\n"], env=user.env, capture_output=True, text=True,
                            timeout=300).stdout.split()
        raise Fail("%s; fc-list lists %s" % (fail, [os.path.relpath(p, listed) for p in fc if p.startswith(listed)]))
    took = time.monotonic() - restarted
    ended = user.stop(bound=60.0)
    return "first font listed %.1f s after the start; both new in %.1f s after the restart; SIGTERM %.1f s" % (
        first, took, ended)


def run_round(variant, orvane, bound, keep):
    scratch = tempfile.mkdtemp(prefix="orv-check-stopped-")
    began = time.monotonic()
    user = None
    ok = False
    try:
        user = detection.User(orvane, "stopped")
        user.mount = None
        detail = run_variant(user, scratch, variant, bound, os.path.join(scratch, "service.log") if keep else None)
        ok = True
    except Fail as fail:
        detail = str(fail)
    except Exception as error:  # a broken round is told, and the next one runs
        detail = "%s: %s" % (type(error).__name__, error)
    finally:
        if user:
            for pid, _ in user.processes():
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            if user.mount:
                user.mount.close()
            if keep and not ok:
                detail += " (kept %s and %s)" % (user.root, scratch)
            user.cleanup(keep and not ok)
        if ok or not keep:
            shutil.rmtree(scratch, ignore_errors=True)
    return ok, time.monotonic() - began, detail


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", default=detection.DEFAULT_ORVANE)
    parser.add_argument("--variant", default="all")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--bound", type=float, default=120.0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("needs root for the FUSE mount")
    names = list(VARIANTS) if args.variant == "all" else args.variant.split(",")
    for name in names:
        if name not in VARIANTS:
            sys.exit("unknown variant %r; variants: %s" % (name, ", ".join(VARIANTS)))
    detection.BOUND = args.bound
    orvane = os.path.abspath(args.orvane)
    sys.exit(detection.run_rounds(names, args.rounds,
                                  lambda name, number: run_round(name, orvane, args.bound, args.keep)))

if __name__ == "__main__":
    main()

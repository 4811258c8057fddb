#!/usr/bin/python3
"""Font folders on mounts that answer slowly or not at all: does the service go on?

Usage: check-slowmounts.py [--orvane PATH] [--case NAME[,NAME...]|all] [--rounds N] [--bound S] [--keep]
                           [--window]

Runs the real service as check-detection.py does (a user of its own, headless),
with a FUSE view (tests/fixtures/slow_fs.py) whose operations wait as the case
says. Needs root (the mounts). Cases:

  stalledlisting a FUSE folder made inside ~/.local/share/fonts whose listing
                 never answers: GET /fonts?limit=1 every 0.2 s for 30 s after
                 the listing is entered, each answered under 1 s; SIGTERM ends
                 the service within 5 s while the listing still stalls
  slowgetattr    a FUSE folder listed by fonts.conf whose stat answers after
                 6 s: GET /fonts?limit=1 every 0.2 s for 60 s, each under 1 s;
                 SIGTERM ends within 5 s
  slowshare      a FUSE view listed by fonts.conf, caches valid at the start,
                 whose every open and read answers after 12 s: a font added
                 to the share, then one copied into ~/.local/share/fonts: the
                 local one in the library in its usual time (fc-list, which
                 waits for the share's scan as it does without the service,
                 is timed too), the share's within a few minutes
  stalledread    a FUSE view listed by fonts.conf, fonts added there whose
                 reads by the scanner never answer: requests answered, and
                 SIGTERM ends the service within 5 s while they stall
  stalledfcread  the same with fontconfig's own open and read of the font
                 held, 25 s long
  killedchildren a FUSE view listed by fonts.conf with a font there: each kind
                 of the service's children (the share's worker, the folders
                 children, the child that opens local fonts) killed with
                 SIGKILL in turn, a new font put on the share and one in
                 ~/.local/share/fonts after each: both in the library
  stalledstart   a FUSE view listed by fonts.conf with a font in the library
                 and fontconfig's caches, then every stat, listing, open and
                 read of it stalls: the next start answers, requests are
                 answered, SIGTERM ends the service within 5 s
  linkedshare    a font in ~/.local/share/fonts that is a link into a FUSE view
                 listed by fonts.conf, in the library; then every stat,
                 listing, open and read of the view stalls: a preview of the
                 linked font waits while requests are answered, SIGTERM ends
                 the service within 5 s; the next start answers, and SIGTERM
                 again within 5 s
  clockbehind    a FUSE view listed by fonts.conf whose file times run a day
                 behind this machine's clock: a font there given a note, the
                 hidden flag and a group, then written over in place while
                 the service runs and again while it is stopped: each new
                 version analysed (GET /fonts), the user's data kept (GET
                 /fonts and user.db); a start after that reads none of the
                 share's fonts (its date last seen in vez.db stays)
  clockahead     the same with times a day ahead
  listedempty    a FUSE view listed by fonts.conf that lists nothing while a
                 font is added there and `fc-cache` (any program of the user)
                 makes its cache, while the service is stopped: after the
                 start both the font known before and the new one are in
                 the library and fc-list, and after the next start too
  listedemptyrunning  the same while the service runs: it makes the share's
                 cache anew itself while the share lists nothing, then the
                 share lists again: both fonts back in the library and fc-list
  outageeio      a FUSE view listed by fonts.conf with a font in the library
                 and a user group; every operation fails with EIO for 60 s,
                 then answers again: the font back in All Fonts and its group,
                 a font added to the share then in the library, each within
                 a minute; fontslog tells the outage once and the return once
  outageestale   the same with ESTALE
  outageenotconn the same with ENOTCONN
  remount        the same with the FUSE daemon killed (the mount left
                 "not connected") and the share mounted again at the same
                 path 60 s later
  remountkeeptimes  the same, the added font copied with its source's times
                 (months old), as cp -p and unpacked archives do
  stalledstarttold  the same as stalledstart, watched for what the user is
                 told: fontslog says once within 90 s that the share does not
                 answer, in words without the kernel's or a program's names;
                 once it answers, once that it answers again
  stalledrunning a FUSE view listed by fonts.conf with a font in the library;
                 then every stat, listing, open and read stalls while the
                 service runs, and 12 s later (past the share's next look) a
                 font is copied into ~/.local/share/fonts: in the library
                 within seconds, requests answered, SIGTERM within 5 s
  manyfolders    a FUSE view listed by fonts.conf with 100 folders of a font
                 each, in the library; then every stat, listing, open and read
                 stalls: requests answered, SIGTERM ends the service within 5 s
  manystart      a FUSE view listed by fonts.conf with 100 folders of a font
                 each, no fontconfig cache, every open answered after 3 s: a
                 first start answers within 10 s, the service's processes
                 stay at most 12 for 30 s, requests are answered
  manyrestart    the same share in the library and its caches made, then a
                 new font in 10 of its folders while the service is stopped
                 and every open answered after 3 s: the restart answers
                 within 10 s, at most 12 processes, the 10 new fonts arrive
  fourstalled    four FUSE views listed by fonts.conf, each with a font in the
                 library; a new font on each whose open and read stall, then
                 a font copied into ~/.local/share/fonts: in the library
                 within 60 s, SIGTERM within 5 s

  outagewrites   a FUSE view listed by fonts.conf with 6 fonts in the library
                 and a user group; a dozen clients write notes to those fonts
                 without pause while the share fails with EIO for 20 s and
                 answers again, SIGTERM at a random moment of the outage or
                 the 6 s after it, a new start: every font back in All Fonts and its group,
                 each with the note of a write that was answered 204

  slowtype1      a FUSE view listed by fonts.conf with a Type 1 pair (.PFB and
                 .pfm, made from Debian's C059) in the library; a new font
                 there whose read stalls has the share read on its own, then
                 every stat, listing, open and read stalls: a font copied into
                 ~/.local/share/fonts is in the library within seconds,
                 requests are answered, SIGTERM ends the service within 5 s
  writtenover    a FUSE view listed by fonts.conf with a font in the library
                 and fc-list; it is written over in place with another family,
                 and a font copied into ~/.local/share/fonts at once (a change
                 elsewhere, which has the share's caches looked at again):
                 fc-list and the library name the new family (the share's
                 files are looked at every 4 rescan intervals, 2 minutes with
                 Debian's configuration)
  activatestalled  a FUSE view listed by fonts.conf with a font in the library;
                 then every stat, listing, open and read of the service's own
                 process stalls while its children are answered: the font
                 activated and deactivated by POST /fonts/activity_change,
                 each change shown by GET /fonts, requests answered
                 meanwhile, SIGTERM ends the service within 5 s
  mountedinround a FUSE view mounted on a new folder in ~/.local/share/fonts
                 while the round that reads that folder (for a font copied
                 there) is stopped as it starts; every stat of .uuid there
                 stalls, and the share's worker asks first before the round
                 goes on, so the kernel holds the round's look-up behind the
                 worker's: the copied font in the library within 60 s, the
                 round's child left to the share (no SIGKILL sent to it) for
                 20 s, the share's font in the library once the share
                 answers, the child reaped by then, SIGTERM within 5 s

  endduringstart a FUSE view listed by fonts.conf with a font in the library;
                 the next start's share worker never says it is ready (a
                 copy of the program beside a worker that sleeps): SIGTERM
                 at a random moment 1-10 s into that start; the service is
                 reaped within 20 s (README) with status 0, and the launcher
                 ends too
  layout-LAYOUT-SILENCE  a FUSE view in one of the layouts a share can take:
                 listed (in fonts.conf), depth1 and depth3 (mounted inside
                 ~/.local/share/fonts, one and three folders down), linkfile
                 (a font there that is a link into the view), linkfolder (a
                 folder there that is a link to the view); its font in the
                 library, then the service stopped, a font copied into the
                 folder that holds the view (and, listed, onto the view), and
                 every stat, listing, open and read of the view stalls, for
                 everyone (SILENCE all) or for the service's own process alone
                 (service, its children answered): the start gives its port
                 within 10 s, the window is shown (--window), requests are
                 answered under 1 s for 10 s, the copied font arrives within
                 60 s (service; told for all, waited for 20 s),
                 SIGTERM ends the service within 5 s, and the view saw no call
                 of the service's own process (service)

  workersilent   a FUSE view listed by fonts.conf with a font in the library;
                 the next start's share worker is fake_share_worker.py, which
                 never says it is ready: the start's time, GET /characters of
                 the share's font (answered, 404 once the share is judged not
                 to answer), requests under 1 s for 20 s, the service's peak
                 memory, the worker's starts, SIGTERM within 20 s
  workerflood    the same with a worker that floods its log
  workerhugeframe  the same with one that sends the start of a 250 MiB frame
  workerexits    the same with one that ends as soon as it is ready

Prints per round PASS/FAIL with its times, per case a summary. A check by use
run by hand, not a CI test.
"""
import argparse
import importlib.util
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("check_detection", os.path.join(HERE, "check-detection.py"))
detection = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(detection)
Fail = detection.Fail
SLOW_FS = os.path.join(HERE, "..", "tests", "fixtures", "slow_fs.py")


# A share that answers nothing: every stat, listing, open and read waits.
STALLED = {"getattr": "stall", "readdir": "stall", "open": "stall", "read": "stall"}
# Debian fonts to fill a share with, in turn.
FONTS = (detection.CALADEA, detection.CARLITO, detection.LIBERATION_SANS, detection.LIBERATION_SERIF)

class SlowMount:
    """A slow_fs.py view of `source` at `view`, its waits set through a control file."""

    def __init__(self, source, view, control, waits=None):
        self.source, self.view, self.control = source, view, control
        self.log = control + ".log"
        self.set(waits or {})
        self.process = subprocess.Popen(["/usr/bin/python3", SLOW_FS, source, view, control],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        began = time.monotonic()
        while not self.mounted():
            if self.process.poll() is not None or time.monotonic() - began > 20:
                raise Fail("the FUSE view could not be mounted")
            time.sleep(0.05)

    def mounted(self):
        with open("/proc/mounts") as mounts:
            return any(line.split()[1] == self.view for line in mounts)

    def set(self, waits):
        waits = dict(waits, log=self.control + ".log")
        tmp = self.control + ".tmp"
        with open(tmp, "w") as out:
            json.dump(waits, out)
        os.replace(tmp, self.control)

    def entered(self, operation):
        try:
            with open(self.log) as log:
                return any(line.split(" ", 1)[0] == operation for line in log)
        except OSError:
            return False

    def log_lines(self):
        """Each wait that began: "operation path<TAB>pid<TAB>program<TAB>command<TAB>time"."""
        try:
            with open(self.log) as log:
                return log.read().splitlines()
        except OSError:
            return []

    def close(self):
        self.set({})
        subprocess.run(["umount", "-l", self.view], capture_output=True)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def poll_requests(user, seconds, interval=0.2):
    """GET /fonts?limit=1 every interval for seconds: the answer times."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        began = time.monotonic()
        try:
            status, _ = detection.bench_request(user.port, "GET", "/fonts?limit=1", None, timeout=30)
        except Exception:  # a timeout is an answer that never came
            status = 0
        took = time.monotonic() - began
        if status != 200:
            took = max(took, 30.0)
        times.append(took)
        time.sleep(max(0.0, interval - took))
    return times


def stop_within(user, bound):
    took = user.stop(bound=60.0)
    if took > bound:
        raise Fail("SIGTERM took %.1f s" % took)
    return took


def describe(times):
    slow = sum(1 for t in times if t > 1.0)
    if slow:
        raise Fail("%d of %d requests over 1 s (longest %.1f s)" % (slow, len(times), max(times)))
    return "%d requests, longest %.3f s" % (len(times), max(times))


def wait_entered(mount, operation, bound=60.0):
    detection.wait_until("the view's %s" % operation, lambda: (mount.entered(operation), None), bound)


def local_font_arrives(user, when):
    """A font copied into ~/.local/share/fonts beside a share that stalls: in the library within 60 s, requests
    answered, SIGTERM within 5 s."""
    local = os.path.join(user.fonts, "local.ttf")
    detection.copy_in(detection.LIBERATION_SANS, local)
    took = detection.wait_until("the local font", lambda: (user.families(local) == ["Liberation Sans"], None), 60)
    text = describe(poll_requests(user, 5))
    ended = stop_within(user, 5.0)
    return "the local font in the library %.1f s after its copy %s; %s; SIGTERM %.1f s" % (took, when, text, ended)


def case_stalledlisting(user, scratch):
    user.start()
    source = os.path.join(scratch, "source")
    view = os.path.join(user.fonts, "share")
    os.makedirs(source)
    detection.copy_in(detection.CALADEA, os.path.join(source, "share.ttf"))
    os.makedirs(view)
    mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.mount = mount
    mount.set({"readdir": "stall"})
    began = time.monotonic()
    wait_entered(mount, "readdir")
    entered = time.monotonic() - began
    text = describe(poll_requests(user, 30))
    took = stop_within(user, 5.0)
    return "listing entered after %.1f s; %s; SIGTERM ended in %.1f s" % (entered, text, took)


def case_slowgetattr(user, scratch):
    mount = user.mount = SlowMount(user.extra[0], user.extra[1], os.path.join(scratch, "control"))
    detection.copy_in(detection.CALADEA, os.path.join(user.extra[0], "share.ttf"))
    user.start()
    mount.set({"getattr": 6})
    text = describe(poll_requests(user, 60))
    took = stop_within(user, 5.0)
    return "%s; SIGTERM ended in %.1f s" % (text, took)


def case_slowshare(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    # In the library, with every cache valid, before the share turns slow.
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea", also_fc=True)
    mount.set({"open": 12, "read": 12})
    began = time.monotonic()
    detection.copy_in(detection.CARLITO, os.path.join(source, "second.ttf"))
    time.sleep(1.0)
    local = os.path.join(user.fonts, "local.ttf")
    local_began = time.monotonic()
    detection.copy_in(detection.LIBERATION_SANS, local)
    user.wait_listed(local, "Liberation Sans")
    local_took = time.monotonic() - local_began
    # fontconfig's own programs wait while the share's cache is out of date.
    user.wait_listed(local, "Liberation Sans", also_fc=True)
    fc_took = time.monotonic() - local_began
    share = os.path.join(view, "second.ttf")
    detection.wait_until("the share's new font", lambda: (user.families(share) == ["Carlito"], user.families(share)),
                         bound=max(detection.BOUND, 600))
    share_took = time.monotonic() - began
    took = stop_within(user, 5.0)
    return ("local font in the library %.1f s after its copy, in fc-list %.1f s; the share's in the library %.1f s;"
            " SIGTERM ended in %.1f s" % (local_took, fc_took, share_took, took))


def case_stalledread(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    # fontconfig reads the new fonts; the scanner's reads of them stall.
    mount.set({"read": "stall", "programs": ["orvfontadder"]})
    for font, name in ((detection.CALADEA, "one.ttf"), (detection.CARLITO, "two.ttf"),
                       (detection.LIBERATION_SANS, "three.ttf"), (detection.LIBERATION_SERIF, "four.ttf")):
        detection.copy_in(font, os.path.join(source, name))
    wait_entered(mount, "read", bound=120)
    text = describe(poll_requests(user, 10))
    took = stop_within(user, 5.0)
    return "%s; SIGTERM ended in %.1f s with the scanner's reads held" % (text, took)


def case_stalledfcread(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    mount.set({"read": "stall", "open": "stall", "paths": ["held.ttf"]})
    detection.copy_in(detection.CALADEA, os.path.join(source, "held.ttf"))
    wait_entered(mount, "open", bound=120)
    # Past the child's probe, which took a child held there as stuck.
    time.sleep(15)
    text = describe(poll_requests(user, 10))
    took = stop_within(user, 5.0)
    return "%s; SIGTERM ended in %.1f s with fontconfig's read held" % (text, took)


def start_beside_stalled(user, scratch):
    """A font on the share in the library and in fontconfig's caches; then the share stops answering and the
    service starts: (the mount, when the start began)."""
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea", also_fc=True)
    user.stop(bound=60.0)
    mount.set(STALLED)
    began = time.monotonic()
    user.start()
    return mount, began


def case_stalledstart(user, scratch):
    _, began = start_beside_stalled(user, scratch)
    started = time.monotonic() - began
    text = describe(poll_requests(user, 20))
    took = stop_within(user, 5.0)
    return "started in %.1f s beside the stalled share; %s; SIGTERM ended in %.1f s" % (started, text, took)


def share_notices(user, view):
    """fontslog's texts that tell of the share."""
    return [text for _, text in detection.log_entries(user) if view in text]


def case_stalledstarttold(user, scratch):
    view = user.extra[1]
    mount, began = start_beside_stalled(user, scratch)

    def silent():
        texts = [text for text in share_notices(user, view) if "does not answer" in text]
        return bool(texts), texts
    detection.wait_until("the share told as not answering", silent, 90)
    told = time.monotonic() - began
    mount.set({})
    back_began = time.monotonic()
    detection.wait_until("the share told as answering again",
                         lambda: (any("answers again" in text for text in share_notices(user, view)), None), 90)
    back = time.monotonic() - back_began
    time.sleep(10.0)
    texts = share_notices(user, view)
    words = [text for text in texts if any(word in text for word in ("request_wait", "fuse_", "orvfontconfigcache",
                                                                     "orvfontfolders", "fc-cache"))]
    if words:
        raise Fail("told in the system's words: %r" % words)
    silent_count = sum(1 for text in texts if "does not answer" in text or "is slow" in text)
    back_count = sum(1 for text in texts if "answers again" in text)
    if (silent_count, back_count) != (1, 1):
        raise Fail("told the stall %d times and the return %d times: %r" % (silent_count, back_count, texts))
    took = stop_within(user, 5.0)
    return "told not answering %.1f s after the start, answering again %.1f s after it did; %r; SIGTERM %.1f s" % (
        told, back, texts, took)


def case_stalledstartactive(user, scratch):
    """A font on a share that stalls before the start keeps the activity it had: nobody deactivated it."""
    view = user.extra[1]
    path = os.path.join(view, "first.ttf")
    _, began = start_beside_stalled(user, scratch)
    seen = []
    while time.monotonic() - began < 90.0:
        activities = [font.get("activityType") for font in user.records().get(path, [])]
        if not seen or seen[-1][1] != activities:
            seen.append((round(time.monotonic() - began, 1), activities))
        time.sleep(1.0)
    if any(activities != [2] for _, activities in seen):
        raise Fail("the stalled share's font was shown as %r (seconds after the start, activities)" % seen)
    took = stop_within(user, 5.0)
    return "the stalled share's font stayed active permanently for 90 s: %r; SIGTERM %.1f s" % (seen, took)


def case_stalledrunning(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea")
    mount.set(STALLED)
    time.sleep(12.0)
    return local_font_arrives(user, "12 s into the stall")


def case_activatestalled(user, scratch):
    """A font on a share in the library; then the share stalls for the service's own process alone, its children
    answered: the font activated and deactivated through POST /fonts/activity_change, meanwhile requests answered;
    SIGTERM within 5 s."""
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    path = os.path.join(view, "first.ttf")
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(path, "Caladea")
    font_id = user.records()[path][0]["id"]
    mount.set(dict(STALLED, program=user.orvane))
    results = []
    for activity in (1, 0, 2, 0):
        answer = {}

        def change():
            began = time.monotonic()
            try:
                answer["status"], _ = detection.bench_request(
                    user.port, "POST", "/fonts/activity_change?id=%d" % font_id,
                    {"activityType": activity}, timeout=60)
            except Exception as error:  # no answer within the bound
                answer["status"] = repr(error)
            answer["took"] = time.monotonic() - began
        thread = threading.Thread(target=change)
        thread.start()
        times = poll_requests(user, 3)
        thread.join(90)
        text = describe(times)
        if answer.get("status") != 200:
            raise Fail("POST /fonts/activity_change answered %r after %.1f s; %r" % (
                answer.get("status"), answer.get("took", -1), results))
        began = time.monotonic()
        detection.wait_until("the activity %d" % activity, lambda: (
            [font.get("activityType") for font in user.records().get(path, [])] == [activity], None), 30)
        results.append((activity, round(answer.get("took", -1), 2), round(time.monotonic() - began, 1), text))
    if mount.entered("getattr") or mount.entered("open") or mount.entered("readdir"):
        with open(mount.log) as log:
            raise Fail("the service's own process waited on the share: %s; %r" % (log.read()[:600], results))
    took = stop_within(user, 5.0)
    return "activity changes (asked, answered in s, shown in s, requests): %r; SIGTERM %.1f s" % (results, took)


def case_writtenover(user, scratch):
    """A font on a share written over in place with another family while a change elsewhere has the share's
    caches looked at: fc-list and the library name the new family."""
    source, view = user.extra
    user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    path = os.path.join(view, "first.ttf")
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(path, "Caladea", also_fc=True)
    with open(detection.CARLITO, "rb") as font:
        data = font.read()
    with open(os.path.join(source, "first.ttf"), "r+b") as out:
        out.truncate(0)
        out.write(data)
    began = time.monotonic()
    detection.copy_in(detection.LIBERATION_SANS, os.path.join(user.fonts, "local.ttf"))
    took = detection.wait_until("the new family in fc-list", lambda: (
        [family.split(",")[0] for family in user.fc_families(path)] == ["Carlito"], user.fc_families(path)), 300)
    user.wait_listed(path, "Carlito")
    library = time.monotonic() - began
    text = describe(poll_requests(user, 3))
    ended = stop_within(user, 5.0)
    return "the new family in fc-list %.1f s after the write, in the library %.1f s; %s; SIGTERM %.1f s" % (
        took, library, text, ended)


def case_linkedshare(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    # Fonts that come while the service runs join the library.
    detection.copy_in(detection.CALADEA, os.path.join(source, "linked.ttf"))
    link = os.path.join(user.fonts, "linked.ttf")
    os.symlink(os.path.join(view, "linked.ttf"), link)
    user.wait_listed(link, "Caladea")
    font_id = user.records()[link][0]["id"]
    mount.set(STALLED)

    def preview():
        try:
            detection.bench_request(user.port, "GET", "/text-previews?fontId=%d&text=Hamburg&imageHeight=64" % font_id,
                                    None, timeout=120)
        except Exception:  # the end cuts it off
            pass
    threading.Thread(target=preview, daemon=True).start()
    detection.wait_until("a wait of the preview on the share",
                         lambda: (mount.entered("getattr") or mount.entered("open"), None), 60)
    text = describe(poll_requests(user, 10))
    took = stop_within(user, 5.0)
    began = time.monotonic()
    user.start()
    started = time.monotonic() - began
    again = describe(poll_requests(user, 10))
    took_again = stop_within(user, 5.0)
    return ("a preview waits on the share: %s; SIGTERM ended in %.1f s; the next start answered in %.1f s: %s;"
            " SIGTERM ended in %.1f s" % (text, took, started, again, took_again))


def user_data(user, font_id):
    """The note and hidden flag GET /fonts tells, and per user.db: rows, notes, hidden flags, memberships."""
    record = [font for fonts in user.records().values() for font in fonts if font.get("id") == font_id]
    told = (record[0].get("userNote"), record[0].get("isHidden")) if record else None
    rows = subprocess.run(["sqlite3", os.path.join(user.library, "user.db"),
                           "SELECT f.hidden, n.text, (SELECT COUNT(*) FROM belongs_to b WHERE b.id_font = f.id) "
                           "FROM font f LEFT JOIN note n ON n.id = f.id_note"],
                          capture_output=True, text=True).stdout.split()
    return told, [row.split("|") for row in rows]


def replaced_on_clock(user, scratch, clock):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    mount.set({"clock": clock})
    written = os.path.join(source, "clock.ttf")
    target = os.path.join(view, "clock.ttf")
    # Fonts there at a first start count as seen: this one comes after it.
    user.start()
    detection.copy_in(detection.CARLITO, written)
    os.utime(written, (time.time() - 60, time.time() - 60))
    first = user.wait_listed(target, "Carlito")
    font_id = user.records()[target][0]["id"]
    status, body = detection.request(user.port, "POST", "/groups", {"name": "kept"})
    group = json.loads(body)["id"] if status in (200, 201) else None
    for method, path, body in (("PATCH", "/fonts/%d" % font_id, {"userNote": "kept", "isHidden": True}),
                               ("POST", "/group_memberships", {"groupId": group, "fontId": font_id})):
        status, answer = detection.request(user.port, method, path, body)
        if status not in (200, 201, 204):
            raise Fail("%s %s answered %d %r" % (method, path, status, answer))
    expected = (("kept", True), [["1", "kept", "1"]])
    if user_data(user, font_id) != expected:
        raise Fail("the user's data not stored: %r" % (user_data(user, font_id),))
    detection.cp_over(detection.CALADEA, written)
    running = user.wait_listed(target, "Caladea")
    if user_data(user, font_id) != expected:
        raise Fail("replaced while running: the user's data moved: %r" % (user_data(user, font_id),))
    user.stop()
    detection.cp_over(detection.LIBERATION_SERIF, written)
    user.start()
    stopped = user.wait_listed(target, "Liberation Serif")
    if user_data(user, font_id) != expected or user.records()[target][0]["id"] != font_id:
        raise Fail("replaced while stopped: the user's data moved: %r" % (user_data(user, font_id),))
    user.stop()
    # Every read of the font by the service's thread or a pooled one (where
    # the check of the library's files runs) is written down, with the
    # process that asked.
    mount.set({"clock": clock, "read": 0.001, "paths": ["clock.ttf"],
               "programs": ["FontManagementS", "Thread (pooled)"]})
    user.start()
    user.wait_listed(target, "Liberation Serif")
    time.sleep(3.0)
    service = set(user.service_pids())
    readers = []
    if os.path.exists(mount.log):
        with open(mount.log) as log:
            readers = [int(line.split("\t")[1]) for line in log if line.startswith("read /clock.ttf\t")]
    by_service = sum(1 for pid in readers if pid in service)
    if by_service:
        raise Fail("the next start's check read the unchanged font %d times (reads by every process: %d)" % (
            by_service, len(readers)))
    took = stop_within(user, 5.0)
    return ("listed in %.1f s; replaced while running: analysed again in %.1f s; while stopped: %.1f s after the start;"
            " note, hidden flag and group kept; the next start's check read it 0 times (every process: %d); SIGTERM %.1f s" % (
                first, running, stopped, len(readers), took))


def case_clockbehind(user, scratch):
    return replaced_on_clock(user, scratch, -86400)


def case_clockahead(user, scratch):
    return replaced_on_clock(user, scratch, 86400)


def case_listedempty(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    known = os.path.join(view, "known.ttf")
    added = os.path.join(view, "added.ttf")
    user.start()
    detection.copy_in(detection.CARLITO, os.path.join(source, "known.ttf"))
    user.wait_listed(known, "Carlito", also_fc=True)
    user.stop()
    mount.set({"readdir": "empty"})
    detection.copy_in(detection.CALADEA, os.path.join(source, "added.ttf"))
    subprocess.run(user.runas + ["fc-cache", view], env=user.env, capture_output=True, timeout=300)
    mount.set({})
    if user.fc_families(known) or user.fc_families(added):
        raise Fail("the share's cache was not left empty")
    began = time.monotonic()
    user.start()
    user.wait_listed(added, "Caladea", also_fc=True)
    user.wait_listed(known, "Carlito", also_fc=True)
    took = time.monotonic() - began
    user.stop()
    user.start()
    user.wait_listed(added, "Caladea", also_fc=True)
    user.wait_listed(known, "Carlito", also_fc=True)
    ended = stop_within(user, 5.0)
    return "both fonts in the library and fc-list %.1f s after the start, and after the next; SIGTERM %.1f s" % (
        took, ended)


def case_listedemptyrunning(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    known = os.path.join(view, "known.ttf")
    added = os.path.join(view, "added.ttf")
    user.start()
    detection.copy_in(detection.CARLITO, os.path.join(source, "known.ttf"))
    user.wait_listed(known, "Carlito", also_fc=True)
    mount.set({"readdir": "empty"})
    detection.copy_in(detection.CALADEA, os.path.join(source, "added.ttf"))
    # The service reads the share anew as it lists nothing.
    emptied = detection.wait_until("the share's cache made empty", lambda: (not user.fc_families(known), None))
    time.sleep(10)
    mount.set({})
    began = time.monotonic()
    user.wait_listed(added, "Caladea", also_fc=True)
    user.wait_listed(known, "Carlito", also_fc=True)
    took = time.monotonic() - began
    ended = stop_within(user, 5.0)
    return ("the share's cache empty %.1f s after it listed nothing; both fonts in the library and fc-list %.1f s"
            " after it listed again; SIGTERM %.1f s" % (emptied, took, ended))


def group_files(user, group):
    status, body = detection.request(user.port, "GET", "/fonts?limit=-1&group=%d" % group)
    if status != 200:
        raise Fail("GET /fonts?group=%d answered %d" % (group, status))
    return sorted(font.get("fileName", "") for font in json.loads(body))


def make_group(user, font_ids):
    """A user group "shared" holding the fonts: its id."""
    status, body = detection.request(user.port, "POST", "/groups", {"name": "shared"})
    if status not in (200, 201):
        raise Fail("POST /groups answered %d" % status)
    group = json.loads(body)["id"]
    for font_id in font_ids:
        status, _ = detection.request(user.port, "POST", "/group_memberships", {"groupId": group, "fontId": font_id})
        if status not in (200, 201, 204):
            raise Fail("POST /group_memberships answered %d" % status)
    return group


def folder_notices(user, folder):
    """The fontslog lines that tell of the folder: (cannot be read, answers again)."""
    texts = [text for _, text in detection.log_entries(user)
             if ("font folder %s " % folder) in text or ("share %s " % folder) in text]
    return (sum(1 for text in texts if "cannot be read" in text or "does not answer" in text),
            sum(1 for text in texts if "answers again" in text))


def outage(user, scratch, fail, keep_times=False):
    source, view = user.extra
    control = os.path.join(scratch, "control")
    mount = user.mount = SlowMount(source, view, control)
    user.start()
    first = os.path.join(view, "first.ttf")
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(first, "Caladea")
    font_id = user.records()[first][0]["id"]
    group = make_group(user, [font_id])
    if group_files(user, group) != [first]:
        raise Fail("the font not in its group: %r" % group_files(user, group))
    if fail:
        mount.set({"fail": fail})
    else:
        # The daemon goes: the mount answers "not connected" until it is mounted again.
        mount.process.kill()
        mount.process.wait()
    gone = detection.wait_until("the font out of All Fonts while the share fails",
                                lambda: (first not in group_files(user, -100), None), 60)
    time.sleep(max(0.0, 60.0 - gone))
    texts = describe(poll_requests(user, 5))
    if fail:
        mount.set({})
    else:
        subprocess.run(["umount", "-l", view], capture_output=True)
        mount = user.mount = SlowMount(source, view, control)
    back = detection.wait_until("the font back in its group", lambda: (group_files(user, group) == [first],
                                                                       group_files(user, group)), 60)
    if user.records().get(first, [{}])[0].get("id") != font_id:
        raise Fail("the font came back under another id")
    added_began = time.monotonic()
    if keep_times:
        # As cp -p and unpacked archives do: the source's time of months ago.
        shutil.copy2(detection.CARLITO, os.path.join(source, "added.ttf"))
    else:
        detection.copy_in(detection.CARLITO, os.path.join(source, "added.ttf"))
    detection.wait_until("the share's new font", lambda: (user.families(os.path.join(view, "added.ttf")) ==
                                                          ["Carlito"], None), 60)
    added = time.monotonic() - added_began
    time.sleep(5.0)
    told = folder_notices(user, view)
    if told != (1, 1):
        raise Fail("fontslog told the outage %d times and the return %d times" % told)
    took = stop_within(user, 5.0)
    return ("out of All Fonts %.1f s after the share failed; %s; back in its group %.1f s after the share answered;"
            " a new font there in the library %.1f s after its copy; told once each; SIGTERM %.1f s" % (
                gone, texts, back, added, took))


def case_outageeio(user, scratch):
    return outage(user, scratch, "EIO")


def case_outageestale(user, scratch):
    return outage(user, scratch, "ESTALE")


def case_outageenotconn(user, scratch):
    return outage(user, scratch, "ENOTCONN")


def case_remount(user, scratch):
    return outage(user, scratch, None)


def case_remountkeeptimes(user, scratch):
    return outage(user, scratch, None, keep_times=True)


def case_manyfolders(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    # Fonts there at a first start count as seen: these come after it.
    for number in range(100):
        folder = os.path.join(source, "f%03d" % number)
        os.makedirs(folder)
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(folder, "font%03d.ttf" % number))
    detection.wait_until("the share's 100 fonts", lambda: (sum(1 for path in user.records() if path.startswith(view))
                                                          == 100, None), 300)
    # Slow first, with new fonts in a few of its folders to read; then it stalls with that work under way.
    mount.set({"getattr": 2, "readdir": 2, "open": 2, "read": 2})
    for number in range(0, 100, 10):
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(source, "f%03d" % number, "new.ttf"))
    slow = describe(poll_requests(user, 20))
    mount.set(STALLED)
    text = describe(poll_requests(user, 20))
    took = stop_within(user, 5.0)
    return "100 folders in the library; slow: %s; then stalled: %s; SIGTERM ended in %.1f s" % (slow, text, took)


def list_folders(user, folders):
    """The folders read by fontconfig too, before the service starts."""
    with open(user.conf) as conf:
        text = conf.read()
    added = "".join("  <dir>%s</dir>\n" % folder for folder in folders)
    with open(user.conf, "w") as conf:
        conf.write(text.replace("  <cachedir>", added + "  <cachedir>", 1))


def start_beside(user, bound=10.0, seconds=30.0):
    """Starts the service: the seconds the launcher took, and the most processes of the service seen while it
    started and for the seconds after."""
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], len(user.processes()))
            time.sleep(0.1)
    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        began = time.monotonic()
        user.start()
        started = time.monotonic() - began
        text = describe(poll_requests(user, seconds))
    finally:
        done.set()
        sampler.join()
    if started > bound:
        raise Fail("the start took %.1f s" % started)
    if peak[0] > 12:
        raise Fail("%d processes of the service at once" % peak[0])
    return started, peak[0], text


def many_folders(source, count, name="font"):
    for number in range(count):
        folder = os.path.join(source, "f%03d" % number)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(folder, "%s%03d.ttf" % (name, number)))


def case_manystart(user, scratch):
    source, view = user.extra
    many_folders(source, 100)
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    mount.set({"open": 3})
    started, peak, text = start_beside(user)
    arrived = sum(1 for path in user.records() if path.startswith(view))
    took = stop_within(user, 5.0)
    return ("first start answered in %.1f s, at most %d processes; %s; %d of the share's fonts in the library"
            " 30 s on; SIGTERM ended in %.1f s" % (started, peak, text, arrived, took))


def case_manyrestart(user, scratch):
    source, view = user.extra
    many_folders(source, 100)
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.wait_until("the share's 100 fonts", lambda: (sum(1 for path in user.records() if path.startswith(view))
                                                          == 100, None), 600)
    user.stop(bound=60.0)
    new = []
    for number in range(0, 100, 10):
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(source, "f%03d" % number, "new.ttf"))
        new.append(os.path.join(view, "f%03d" % number, "new.ttf"))
    mount.set({"open": 3})
    began = time.monotonic()
    started, peak, text = start_beside(user)
    detection.wait_until("the 10 new fonts", lambda: (all(path in user.records() for path in new), None), 600)
    arrived = time.monotonic() - began
    took = stop_within(user, 5.0)
    return ("restart answered in %.1f s, at most %d processes; %s; the 10 new fonts in the library %.1f s after"
            " the start; SIGTERM ended in %.1f s" % (started, peak, text, arrived, took))


def case_fourstalled(user, scratch):
    mounts = []
    for number in range(4):
        source = os.path.join(scratch, "source%d" % number)
        view = os.path.join(scratch, "view%d" % number)
        os.makedirs(source)
        os.makedirs(view)
        mounts.append(SlowMount(source, view, os.path.join(scratch, "control%d" % number)))
    try:
        list_folders(user, [mount.view for mount in mounts])
        user.start()
        # Fonts there at a first start count as seen: these come after it.
        for number, mount in enumerate(mounts):
            detection.copy_in(FONTS[number], os.path.join(mount.source, "first.ttf"))
        detection.wait_until("the shares' fonts", lambda: (all(os.path.join(mount.view, "first.ttf") in user.records()
                                                               for mount in mounts), None), 120)
        for number, mount in enumerate(mounts):
            mount.set({"open": "stall", "read": "stall", "paths": ["new.ttf"]})
            detection.copy_in(FONTS[(number + 1) % len(FONTS)], os.path.join(mount.source, "new.ttf"))
        detection.wait_until("the stalled opens", lambda: (all(mount.entered("open") for mount in mounts), None), 120)
        # Past the shares' next looks, which hand their new fonts to the check.
        time.sleep(10.0)
        return local_font_arrives(user, "beside four stalled shares")
    finally:
        for mount in mounts:
            mount.close()


def case_outagewrites(user, scratch):
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    paths = []
    for number in range(6):
        shutil.copy(FONTS[number % len(FONTS)], os.path.join(source, "font%d.ttf" % number))
        paths.append(os.path.join(view, "font%d.ttf" % number))
    detection.wait_until("the share's 6 fonts", lambda: (all(path in user.records() for path in paths), None))
    ids = [user.records()[path][0]["id"] for path in paths]
    group = make_group(user, ids)
    if group_files(user, group) != sorted(paths):
        raise Fail("the fonts not in their group: %r" % group_files(user, group))
    answered = {font_id: set() for font_id in ids}
    stop = threading.Event()
    counts = {"204": 0, "other": 0}

    def client(number):
        serial = 0
        while not stop.is_set():
            font_id = ids[(number + serial) % len(ids)]
            note = "client %d write %d" % (number, serial)
            serial += 1
            try:
                status, _ = detection.bench_request(user.port, "PATCH", "/fonts/%d" % font_id, {"userNote": note},
                                                    timeout=30)
            except Exception:  # the end cuts it off
                status = 0
            if status == 204:
                answered[font_id].add(note)
                counts["204"] += 1
            else:
                counts["other"] += 1
                time.sleep(0.05)
    clients = [threading.Thread(target=client, args=(number,)) for number in range(12)]
    for thread in clients:
        thread.start()
    time.sleep(3.0)
    mount.set({"fail": "EIO"})
    # SIGTERM at a random moment of the outage or of the 6 s after it.
    moment = random.uniform(0.0, 26.0)
    time.sleep(min(moment, 20.0))
    if moment >= 20.0:
        mount.set({})
        time.sleep(moment - 20.0)
    took = user.stop(bound=60.0)
    stop.set()
    for thread in clients:
        thread.join()
    user.start()
    if moment < 20.0:
        # Started beside the failing share, which answers again later.
        time.sleep(20.0 - moment)
        mount.set({})
    back = detection.wait_until("the fonts back in their group", lambda: (group_files(user, group) == sorted(paths),
                                                                          group_files(user, group)), 60)
    if sorted(path for path in group_files(user, -100) if path.startswith(view)) != sorted(paths):
        raise Fail("not every font back in All Fonts")
    records = user.records()
    for path, font_id in zip(paths, ids):
        note = records[path][0].get("userNote")
        if records[path][0]["id"] != font_id or note not in answered[font_id]:
            raise Fail("%s: id %s, note %r, which no answered write gave" % (path, records[path][0]["id"], note))
    ended = stop_within(user, 5.0)
    return ("%d writes answered 204, %d not (the end); SIGTERM %.1f s into the outage reaped in %.1f s; after the"
            " next start and the share's return all 6 back in All Fonts and their group in %.1f s, each with an"
            " answered note; SIGTERM %.1f s" % (counts["204"], counts["other"], moment, took, back, ended))


def case_killedchildren(user, scratch):
    """Each kind of the service's children killed (SIGKILL) in turn, a new font on the share and one in the
    user's folder after each: both in the library; the service's processes counted."""
    source, view = user.extra
    user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea")
    # A read of the share's font, so that its worker runs.
    detection.request(user.port, "GET", "/characters/%d" % user.records()[os.path.join(view, "first.ttf")][0]["id"])
    service = set(user.service_pids())
    seen = sorted(name for pid, name in user.processes() if pid not in service)
    results = []
    for number, kind in enumerate(("orvane share", "orvane folders", "orvane open")):
        pids = [pid for pid, name in user.processes() if name == kind and pid not in service]
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        began = time.monotonic()
        shared = os.path.join(view, "killed%d.ttf" % number)
        local = os.path.join(user.fonts, "killed%d.ttf" % number)
        font = FONTS[(number + 1) % len(FONTS)]
        detection.copy_in(font, os.path.join(source, "killed%d.ttf" % number))
        detection.copy_in(font, local)
        detection.wait_until("the new fonts after %s was killed" % kind,
                             lambda: (shared in user.records() and local in user.records(), None), 120)
        results.append("%s (%d killed): both new fonts in %.1f s" % (kind, len(pids), time.monotonic() - began))
    after = sorted(name for pid, name in user.processes() if pid not in service)
    took = stop_within(user, 5.0)
    return "children at first %s; %s; children after %s; SIGTERM %.1f s" % (seen, "; ".join(results), after, took)


def case_slowtype1(user, scratch):
    source, view = user.extra
    pair = os.path.join(scratch, "type1")
    os.makedirs(pair)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "tests", "fixtures", "make_type1.py"),
                    "/usr/share/fonts/type1/urw-base35/C059-Roman.t1", "/usr/share/fonts/type1/urw-base35/C059-Roman.afm",
                    pair, "Orvtest C059"], check=True, capture_output=True)
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    # Fonts there at a first start count as seen: the pair comes after it.
    for name in ("Orvtest C059.PFB", "Orvtest C059.pfm"):
        shutil.copy(os.path.join(pair, name), os.path.join(source, name))
    detection.wait_until("the Type 1 font", lambda: (any(path.startswith(view) for path in user.records()), None))
    mount.set({"open": "stall", "read": "stall", "paths": ["Gamma.ttf"]})
    detection.copy_in(detection.CARLITO, os.path.join(source, "Gamma.ttf"))
    wait_entered(mount, "open")
    time.sleep(3.0)
    mount.set(STALLED)
    return local_font_arrives(user, "beside the stalled share")


def round_children(user):
    """The pids of the service's fontconfig rounds of local folders: fc-cache, or ours making caches."""
    found = []
    for pid, name in user.processes():
        if name not in ("fc-cache", "orvfontconfigca"):
            continue
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                arguments = cmdline.read().split(b"\0")
        except OSError:
            continue
        if name == "fc-cache" or (len(arguments) > 1 and arguments[1] in (b"", b"-f", b"--skip")):
            found.append(pid)
    return found


def killed_pending(pid):
    """Whether SIGKILL waits to be taken by the process: sent to one the kernel holds."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("ShdPnd:") or line.startswith("SigPnd:"):
                    if int(line.split()[1], 16) & (1 << (signal.SIGKILL - 1)):
                        return True
    except OSError:
        return False
    return False


def case_mountedinround(user, scratch):
    source = os.path.join(scratch, "source")
    os.makedirs(source)
    detection.copy_in(detection.CALADEA, os.path.join(source, "share.ttf"))
    user.start()
    early = os.path.join(user.fonts, "early.ttf")
    detection.copy_in(detection.CARLITO, early)
    user.wait_listed(early, "Carlito")
    time.sleep(2.0)
    # The next round's child is stopped as it starts.
    stopped = []
    def stop_next():
        end = time.monotonic() + 60
        while not stopped and time.monotonic() < end:
            for pid in round_children(user):
                os.kill(pid, signal.SIGSTOP)
                stopped.append(pid)
                break
    stopper = threading.Thread(target=stop_next)
    stopper.start()
    view = os.path.join(user.fonts, "share")
    os.makedirs(view)
    local = os.path.join(user.fonts, "local.ttf")
    began = time.monotonic()
    detection.copy_in(detection.LIBERATION_SANS, local)
    stopper.join()
    if not stopped:
        raise Fail("no round's child started for the copied font")
    child = stopped[0]
    # Stalled from the mount on: the share's worker looks for .uuid as soon as the mount is seen.
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"),
                                   {"getattr": "stall", "paths": [".uuid"]})
    wait_entered(mount, "getattr")
    os.kill(child, signal.SIGCONT)
    took = detection.wait_until("the copied font", lambda: (user.families(local) == ["Liberation Sans"], None), 60)
    held = time.monotonic()
    while time.monotonic() - held < 20:
        if killed_pending(child):
            raise Fail("the round's child waiting on the share was sent SIGKILL")
        time.sleep(0.2)
    alive = os.path.exists("/proc/%d" % child)
    mount.set({})
    shared = os.path.join(view, "share.ttf")
    share_took = detection.wait_until("the share's font", lambda: (user.families(shared) == ["Caladea"], None), 180)
    detection.wait_until("the round's child reaped", lambda: (not os.path.exists("/proc/%d" % child), None), 60)
    text = describe(poll_requests(user, 3))
    ended = stop_within(user, 5.0)
    return ("the copied font in the library %.1f s after the round went on (%.1f s after its copy); the round's"
            " child %s 20 s later, no SIGKILL; the share's font %.1f s after it answered; %s; SIGTERM %.1f s"
            % (took, held - began, "waiting" if alive else "gone", share_took, text, ended))


def share_worker(user):
    """The pid of the worker that reads the user's one share, None while none runs."""
    service = set(user.service_pids())
    pids = [pid for pid, name in user.processes() if name == "orvane share" and pid not in service]
    return pids[0] if pids else None


def case_backundernewpicture(user, scratch):
    """The share fails for its worker's look alone, and answers in the look the worker had begun when a
    local font's picture was asked of it: the return and a font put there meanwhile are heard."""
    source, view = user.extra
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    first = os.path.join(view, "first.ttf")
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(first, "Caladea")
    detection.wait_until("the share's worker", lambda: (share_worker(user) is not None, None), 60)
    worker = share_worker(user)
    look = {"process": worker, "programs": ["orvane folders"]}
    mount.set(dict(look, fail="ENOTCONN"))
    detection.wait_until("the outage told", lambda: (folder_notices(user, view)[0] == 1, None), 60)
    # The round the failure asks for, and its picture, are over.
    time.sleep(8.0)
    mount.set(dict(look, getattr="stall", readdir="stall", open="stall", access="stall"))
    # The look's stat may come from the kernel's cache: it then waits in the listing.
    detection.wait_until("the worker's look held",
                         lambda: (mount.entered("getattr") or mount.entered("readdir"), None), 60)
    local = os.path.join(user.fonts, "local.ttf")
    detection.copy_in(detection.LIBERATION_SANS, local)
    detection.wait_until("the local font", lambda: (user.families(local) == ["Liberation Sans"], None), 60)
    added = os.path.join(view, "added.ttf")
    detection.copy_in(detection.CARLITO, os.path.join(source, "added.ttf"))
    mount.set({})
    began = time.monotonic()
    detection.wait_until("the return told", lambda: (folder_notices(user, view)[1] == 1, None), 60)
    told = time.monotonic() - began
    took = detection.wait_until("the font put there meanwhile",
                                lambda: (user.families(added) == ["Carlito"], None), 60)
    if folder_notices(user, view) != (1, 1):
        raise Fail("fontslog told the outage %d times and the return %d times" % folder_notices(user, view))
    text = describe(poll_requests(user, 3))
    ended = stop_within(user, 5.0)
    return ("the return told %.1f s after the share answered its worker's look; the font put there meanwhile in the"
            " library %.1f s after; %s; SIGTERM %.1f s" % (told, took, text, ended))


def beside_worker(user, scratch, share_worker):
    """From now on the user's program is a copy whose children are the ones beside it: the
    share's worker (orvfontconfigcache --share) runs the shell command share_worker."""
    real = os.path.dirname(user.orvane)
    programs = os.path.join(scratch, "bin")
    os.makedirs(programs)
    shutil.copy2(user.orvane, os.path.join(programs, "Orvane"))
    for name in ("orvfontadder", "orvfindsimilar", "orvextractfeatures"):
        os.symlink(os.path.join(real, name), os.path.join(programs, name))
    worker = os.path.join(programs, "orvfontconfigcache")
    with open(worker, "w") as out:
        out.write('#!/bin/sh\nif [ "$1" = --share ]; then %s; fi\nexec %s "$@"\n'
                  % (share_worker, os.path.join(real, "orvfontconfigcache")))
    os.chmod(worker, 0o755)
    user.orvane = os.path.realpath(os.path.join(programs, "Orvane"))


def misbehaving_worker(user, scratch, way):
    """A share with Caladea in the library; the next start's share worker is
    tests/fixtures/fake_share_worker.py in the way named: the start, a read
    of the share's font, requests, the service's peak memory, the worker's
    starts, SIGTERM."""
    source, view = user.extra
    user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    path = os.path.join(view, "first.ttf")
    user.wait_listed(path, "Caladea", also_fc=True)
    user.stop(bound=60.0)
    starts = os.path.join(scratch, "worker-starts")
    fake = os.path.join(HERE, "..", "tests", "fixtures", "fake_share_worker.py")
    beside_worker(user, scratch, "ORV_FAKE_WORKER=%s ORV_FAKE_WORKER_LOG=%s exec /usr/bin/python3 %s"
                  % (way, starts, fake))
    began = time.monotonic()
    user.start()
    started = time.monotonic() - began
    font_id = user.records()[path][0]["id"]
    began = time.monotonic()
    try:
        status, _ = detection.bench_request(user.port, "GET", "/characters/%d" % font_id, None, timeout=60)
    except Exception:  # a timeout is an answer that never came
        status = 0
    read = time.monotonic() - began
    text = describe(poll_requests(user, 20))
    peak = 0
    for pid in user.service_pids():
        with open("/proc/%d/status" % pid) as info:
            for line in info:
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]) // 1024)
    with open(starts) as counted:
        worker_starts = len(counted.read().splitlines())
    took = stop_within(user, 20.0)
    return ("started in %.1f s; GET /characters of the share's font %d after %.1f s; %s; the service's peak "
            "%d MB; the worker started %d times in %.0f s; SIGTERM ended in %.1f s"
            % (started, status, read, text, peak, worker_starts,
               time.monotonic() - began + read, took))


def case_workersilent(user, scratch):
    return misbehaving_worker(user, scratch, "silent")


def case_workerflood(user, scratch):
    return misbehaving_worker(user, scratch, "flood")


def case_workerhugeframe(user, scratch):
    return misbehaving_worker(user, scratch, "hugeframe")


def case_workerexits(user, scratch):
    return misbehaving_worker(user, scratch, "exits")


def case_endduringstart(user, scratch):
    source, view = user.extra
    user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea", also_fc=True)
    user.stop(bound=60.0)
    started = os.path.join(scratch, "worker-started")
    beside_worker(user, scratch, "echo $$ >> %s; exec sleep 600" % started)
    after = random.uniform(1.0, 10.0)
    launcher = subprocess.Popen(user.runas + [user.orvane, "--async", "--dontStartNativeFM"], env=user.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    def service():
        """The service itself, not its launcher, which runs the same program."""
        for pid in user.service_pids():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as command:
                    if b"--outfile" in command.read().split(b"\0"):
                        return pid
            except OSError:
                continue
        return None

    detection.wait_until("the service", lambda: (service() is not None, None), 30.0)
    began = time.monotonic()
    pid = service()
    time.sleep(max(0.0, began + after - time.monotonic()))
    worker_started = os.path.exists(started)
    os.kill(pid, signal.SIGTERM)
    signalled = time.monotonic()
    status = None
    while status is None:
        try:
            reaped, code = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            raise Fail("the service is not this script's to reap")
        if reaped == pid:
            status = code
        elif time.monotonic() - signalled > 20.0:
            raise Fail("the service was not reaped within 20 s of SIGTERM, %.1f s into its start" % after)
        else:
            time.sleep(0.01)
    took = time.monotonic() - signalled
    said, _ = launcher.communicate(timeout=60)
    if os.WIFSIGNALED(status):
        raise Fail("the service ended by signal %d, %.1f s into its start" % (os.WTERMSIG(status), after))
    if os.WEXITSTATUS(status) != 0:
        raise Fail("the service ended with status %d, %.1f s into its start" % (os.WEXITSTATUS(status), after))
    return "SIGTERM %.1f s into the start (the worker %s): reaped in %.2f s, status 0; the launcher said %r" % (
        after, "started" if worker_started else "not started yet", took, said.strip().splitlines()[-1:])
# A large collection (Debian's fonts-noto-cjk; ORV_CJK_COLLECTION names a copy of the file elsewhere).
CJK_COLLECTION = os.environ.get("ORV_CJK_COLLECTION", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc")


def case_largecollection(user, scratch):
    source, view = user.extra
    if not os.path.exists(CJK_COLLECTION):
        raise Fail("%s is missing: apt-get install fonts-noto-cjk (or set ORV_CJK_COLLECTION)" % CJK_COLLECTION)
    calls = float(os.environ.get("ORV_CALL_S", "2"))
    mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    mount.set({"open": calls, "read": calls})
    began = time.monotonic()
    shutil.copyfile(CJK_COLLECTION, os.path.join(source, "cjk.ttc"))
    path = os.path.join(view, "cjk.ttc")
    first = []

    def faces():
        count = len(user.records().get(path, []))
        if count and not first:
            first.append(time.monotonic() - began)
        errors = [text for kind, text in detection.log_entries(user) if kind == 7]
        if errors:
            raise Fail("fontslog told font errors: %s" % "; ".join(
                text for _, text in detection.log_entries(user) if "cjk.ttc" in text))
        return count == 10, count
    detection.wait_until("the collection's 10 faces", faces, bound=max(detection.BOUND, 1800))
    took = time.monotonic() - began
    # Per thread name of the asker (the worker's threads are named by their work): opens and reads.
    asked = {}
    for line in mount.log_lines():
        fields = line.split("\t")
        if len(fields) > 2 and "cjk.ttc" in fields[0] and fields[0].split(" ", 1)[0] in ("open", "read"):
            counts = asked.setdefault(fields[2], [0, 0])
            counts[0 if fields[0].startswith("open") else 1] += 1
    text = describe(poll_requests(user, 3))
    ended = stop_within(user, 5.0)
    return ("%.0f s per open and read: the first face in the library %.0f s after the copy, all 10 %.0f s; the share"
            " was asked %d opens and %d reads of it (%s); %s; SIGTERM %.1f s"
            % (calls, first[0], took, sum(c[0] for c in asked.values()), sum(c[1] for c in asked.values()),
               ", ".join("%s %d+%d" % (name, c[0], c[1]) for name, c in sorted(asked.items())), text, ended))


CASES = {
    "killedchildren": case_killedchildren,
    "linkedshare": case_linkedshare,
    "clockbehind": case_clockbehind,
    "clockahead": case_clockahead,
    "listedempty": case_listedempty,
    "listedemptyrunning": case_listedemptyrunning,
    "stalledlisting": case_stalledlisting,
    "slowgetattr": case_slowgetattr,
    "slowshare": case_slowshare,
    "stalledread": case_stalledread,
    "stalledfcread": case_stalledfcread,
    "stalledstart": case_stalledstart,
    "stalledstarttold": case_stalledstarttold,
    "stalledstartactive": case_stalledstartactive,
    "activatestalled": case_activatestalled,
    "stalledrunning": case_stalledrunning,
    "outageeio": case_outageeio,
    "outageestale": case_outageestale,
    "outageenotconn": case_outageenotconn,
    "remount": case_remount,
    "remountkeeptimes": case_remountkeeptimes,
    "manyfolders": case_manyfolders,
    "manystart": case_manystart,
    "manyrestart": case_manyrestart,
    "fourstalled": case_fourstalled,
    "outagewrites": case_outagewrites,
    "slowtype1": case_slowtype1,
    "writtenover": case_writtenover,
    "mountedinround": case_mountedinround,
    "backundernewpicture": case_backundernewpicture,
    "endduringstart": case_endduringstart,
    "workersilent": case_workersilent,
    "workerflood": case_workerflood,
    "workerhugeframe": case_workerhugeframe,
    "workerexits": case_workerexits,
    "largecollection": case_largecollection,
}

# With --window the service shows its window (on Qt's offscreen platform),
# which draws the library's fonts, those on the share among them.
WINDOW = False

# Where the view is mounted and what the library names its font, per layout;
# the folder changed while the service is stopped.
LAYOUTS = ("listed", "depth1", "depth3", "linkfile", "linkfolder")


def layout_paths(user, scratch, layout):
    """(view, the font's path as listed, the folder that holds the view)."""
    source, listed_view = user.extra
    if layout == "listed":
        return listed_view, os.path.join(listed_view, "share.ttf"), user.fonts
    if layout in ("depth1", "depth3"):
        holder = user.fonts if layout == "depth1" else os.path.join(user.fonts, "a", "b")
        view = os.path.join(holder, "share")
        os.makedirs(view, exist_ok=True)
        return view, os.path.join(view, "share.ttf"), holder
    view = listed_view
    if layout == "linkfile":
        link = os.path.join(user.fonts, "linked.ttf")
        os.symlink(os.path.join(view, "share.ttf"), link)
        return view, link, user.fonts
    link = os.path.join(user.fonts, "linkdir")
    os.symlink(view, link)
    return view, os.path.join(link, "share.ttf"), user.fonts


def layout_case(layout, silence):
    def run(user, scratch):
        source, _ = user.extra
        detection.copy_in(detection.CALADEA, os.path.join(source, "share.ttf"))
        view, font, holder = layout_paths(user, scratch, layout)
        mount = user.mount = SlowMount(source, view, os.path.join(scratch, "control"))
        user.start()
        user.wait_listed(font, "Caladea")
        user.stop(bound=60.0)
        # The folder changed while stopped: its fontconfig cache is out of date.
        added = os.path.join(holder, "added.ttf")
        detection.copy_in(detection.CARLITO, added)
        if layout == "listed":
            detection.copy_in(detection.LIBERATION_SERIF, os.path.join(source, "added-share.ttf"))
        waits = dict(STALLED, readlink="stall", access="stall", statfs="stall")
        if silence == "service":
            waits["program"] = user.orvane
        mount.set(waits)
        began = time.monotonic()
        user.start()
        started = time.monotonic() - began
        if started > 10.0:
            raise Fail("the start took %.1f s" % started)
        if WINDOW:
            status, _ = detection.bench_request(user.port, "POST", "/service/launchFontManager", None, timeout=30)
            if status != 204:
                raise Fail("the window was not shown: %d" % status)
        text = describe(poll_requests(user, 10))
        try:
            took = detection.wait_until("the font copied while stopped",
                                        lambda: (user.families(added) == ["Carlito"], None),
                                        60 if silence == "service" else 20)
            arrived = "the copied font in the library %.1f s after the start" % (took + started + 10)
        except Fail:
            if silence == "service":
                raise
            arrived = "the copied font not in the library 20 s on (fontconfig's own scan of its folder waits on" \
                      " the share)"
        ended = stop_within(user, 5.0)
        calls = [line for line in open(mount.log).read().splitlines()] if os.path.exists(mount.log) else []
        if silence == "service" and calls:
            raise Fail("the service's own process called the share: %s" % calls[:5])
        return ("port in %.1f s; %s; %s; SIGTERM ended in %.1f s; calls of the service's own process: %s"
                % (started, text, arrived, ended, len(calls) if silence == "service" else "n/a"))
    return run


for _layout in LAYOUTS:
    for _silence in ("all", "service"):
        CASES["layout-%s-%s" % (_layout, _silence)] = layout_case(_layout, _silence)


def run_round(name, orvane, keep):
    scratch = tempfile.mkdtemp(prefix="orv-check-mount-")
    extra = (os.path.join(scratch, "share-source"), os.path.join(scratch, "share"))
    for folder in extra:
        os.makedirs(folder)
    began = time.monotonic()
    user = None
    ok = False
    try:
        # Only a share of the listed layout is in fonts.conf.
        listed = not name.startswith("layout-") or name.startswith("layout-listed-")
        user = detection.User(orvane, name, extra_dirs=extra[1:] if listed else ())
        user.extra = extra
        user.mount = None
        detail = CASES[name](user, scratch)
        ok = True
    except Fail as fail:
        detail = str(fail)
    except Exception as error:  # a broken round is told, and the next one runs
        detail = "%s: %s" % (type(error).__name__, error)
    finally:
        if user:
            if user.mount:
                user.mount.close()
            user.cleanup(keep and not ok)
        if ok or not keep:
            shutil.rmtree(scratch, ignore_errors=True)
    return ok, time.monotonic() - began, detail


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orvane", default=detection.DEFAULT_ORVANE)
    parser.add_argument("--case", default="all")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bound", type=float, default=120.0)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--window", action="store_true")
    args = parser.parse_args()
    global WINDOW
    WINDOW = args.window
    detection.BOUND = args.bound
    if os.geteuid() != 0:
        sys.exit("needs root for the FUSE mounts")
    names = list(CASES) if args.case == "all" else args.case.split(",")
    orvane = os.path.abspath(args.orvane)
    sys.exit(detection.run_rounds(names, args.rounds, lambda name, number: run_round(name, orvane, args.keep)))

if __name__ == "__main__":
    main()

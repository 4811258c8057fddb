#!/usr/bin/python3
"""The window beside shares that answer slowly or not at all: does it go on?

Usage: check-windowshares.py ORVANE ROUND OUTDIR [--window-only] [--stall-at-start] [--quit]

Runs the real service with its font manager window on an Xvfb display of its
own (display :80+ROUND), a user of its own as check-detection.py makes one,
and two FUSE views (tests/fixtures/slow_fs.py) listed by its fonts.conf: one
whose opens and reads answer after 12 s, one whose opens and reads never
answer. A font is added to each while they answer; then they turn slow and
stalled, and each font is looked for in the search box, selected, its
character map and waterfall shown (xdotool), the slow one again until its
glyphs come. GET /fonts is asked every 0.2 s meanwhile. Then SIGTERM, the end
measured by reaping the process. --window-only holds only the window's
requests (the service's main thread and the shares' readers), so that work
of the service's own on the shares does not stand in the way of what is
measured. --stall-at-start puts both fonts in the library first, in a start
without the window, and has the shares slow and stalled (for every stat and
listing too) before the start with the window. --quit ends the service as a user does, with Quit in its tray menu
(a tray of trayer's on the display), where it is ended with SIGTERM
otherwise. Screenshots (xwd, ImageMagick's convert) go to OUTDIR; a line of
JSON says the times. Needs root (the mounts), Xvfb, xdotool, x11-apps,
imagemagick and, for --quit, trayer. A check by use run by hand, not a CI test.
"""
import importlib.util
import json
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("det", os.path.join(HERE, "check-detection.py"))
det = importlib.util.module_from_spec(spec)
spec.loader.exec_module(det)
spec2 = importlib.util.spec_from_file_location("slow", os.path.join(HERE, "check-slowmounts.py"))
slow = importlib.util.module_from_spec(spec2)
spec2.loader.exec_module(slow)

orvane, rnd, outdir = sys.argv[1], sys.argv[2], sys.argv[3]
stall_at_start = "--stall-at-start" in sys.argv
window_only = "--window-only" in sys.argv
by_quit = "--quit" in sys.argv
only = {"programs": ["Orvane", "orvane read"]} if window_only else {}
os.makedirs(outdir, exist_ok=True)
display = ":%d" % (80 + int(rnd))


def log(*a):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), " ".join(str(x) for x in a)), flush=True)


def shot(name):
    path = os.path.join(outdir, "r%s-%s.png" % (rnd, name))
    xwd = subprocess.run(["xwd", "-root", "-display", display], capture_output=True)
    if os.path.exists("/usr/bin/convert"):
        subprocess.run(["/usr/bin/convert", "xwd:-", path], input=xwd.stdout, capture_output=True)
        return path
    # Without ImageMagick the capture is kept as it came.
    path = path[:-len(".png")] + ".xwd"
    with open(path, "wb") as out:
        out.write(xwd.stdout)
    return path


def xdo(*args):
    return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout.strip()


xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1.0)
tray = None
if by_quit:
    # A tray in the bottom right corner, beside the window, for the service's icon.
    tray = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "40",
                             "--heighttype", "pixel", "--height", "32"], env=dict(os.environ, DISPLAY=display),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
scratch = os.path.join(outdir, "round-%s" % rnd)
subprocess.run(["rm", "-rf", scratch])
os.makedirs(scratch)
slow_src, slow_view = os.path.join(scratch, "slowsrc"), os.path.join(scratch, "slowshare")
stall_src, stall_view = os.path.join(scratch, "stallsrc"), os.path.join(scratch, "stallshare")
for d in (slow_src, slow_view, stall_src, stall_view):
    os.makedirs(d)
user = det.User(orvane, "win%s" % rnd, extra_dirs=(slow_view, stall_view, "/usr/share/fonts/truetype/dejavu"))
slowm = slow.SlowMount(slow_src, slow_view, os.path.join(scratch, "slowcontrol"))
stallm = slow.SlowMount(stall_src, stall_view, os.path.join(scratch, "stallcontrol"))
env = dict(user.env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
portfile = os.path.join(scratch, "port.out")
service = None
result = {"round": rnd}
try:
    if stall_at_start:
        # Both fonts in the library and fontconfig's caches, from a start
        # without the window; then the shares turn slow and stalled, for
        # every stat, listing, open and read, before the start measured.
        user.start()
        det.copy_in(det.CALADEA, os.path.join(slow_src, "SlowCaladea.ttf"))
        det.copy_in(det.CARLITO, os.path.join(stall_src, "StalledCarlito.ttf"))
        user.wait_listed(os.path.join(slow_view, "SlowCaladea.ttf"), "Caladea", also_fc=True)
        user.wait_listed(os.path.join(stall_view, "StalledCarlito.ttf"), "Carlito", also_fc=True)
        user.stop(bound=60.0)
        stallm.set(slow.STALLED)
        slowm.set({"open": 12, "read": 12})
        subprocess.run(["sync"])
        subprocess.run(["sh", "-c", "echo 3 > /proc/sys/vm/drop_caches"])
    began = time.monotonic()
    service = subprocess.Popen([orvane, "--outfile", portfile, "--printStdErr"], env=env,
                               stdout=open(os.path.join(scratch, "out.log"), "w"),
                               stderr=open(os.path.join(scratch, "err.log"), "w"))
    port = 0
    while time.monotonic() - began < 200:
        try:
            text = open(portfile).read()
            digits = "".join(c for c in text if c.isdigit())
            if digits:
                port = int(digits)
                break
        except OSError:
            pass
        if service.poll() is not None:
            break
        time.sleep(0.1)
    result["start_s"] = round(time.monotonic() - began, 1)
    log("port", port, "after", result["start_s"], "s")
    if not port:
        raise SystemExit("no port")
    user.port = port
    if not stall_at_start:
        det.copy_in(det.CALADEA, os.path.join(slow_src, "SlowCaladea.ttf"))
        det.copy_in(det.CARLITO, os.path.join(stall_src, "StalledCarlito.ttf"))
        user.wait_listed(os.path.join(slow_view, "SlowCaladea.ttf"), "Caladea")
        user.wait_listed(os.path.join(stall_view, "StalledCarlito.ttf"), "Carlito")
        log("both share fonts in the library")
        # The shares turn slow and stalled for every program, the window's reads among them.
        time.sleep(3)
        slowm.set(dict(only, open=12, read=12))
        stallm.set(dict(only, read="stall", open="stall"))
        subprocess.run(["sync"])
        subprocess.run(["sh", "-c", "echo 3 > /proc/sys/vm/drop_caches"])
    times = []
    stop_poll = threading.Event()

    def poll():
        while not stop_poll.is_set():
            b = time.monotonic()
            try:
                status, _ = det.bench_request(port, "GET", "/fonts", None, timeout=60)
            except Exception:
                status = 0
            times.append((time.monotonic() - b, status))
            time.sleep(0.2)

    poller = threading.Thread(target=poll)
    poller.start()
    wid = ""
    for _ in range(100):
        wid = xdo("search", "--onlyvisible", "--name", "Orvane Font Manager")
        if wid:
            break
        time.sleep(0.2)
    wid = wid.split()[0] if wid else ""
    log("window", wid)
    xdo("windowsize", wid, "1500", "900")
    xdo("windowmove", wid, "0", "0")
    time.sleep(2)
    shot("0-listed")
    # A share's reads are told not to answer after a few seconds: the cells
    # of its fonts say so then.
    time.sleep(8)
    shot("0-listed-later")
    def logged(mount):
        try:
            return open(mount.log).read().splitlines()
        except OSError:
            return []

    for name, family in (("slow", "Caladea"), ("stalled", "Carlito")):
        xdo("mousemove", "1420", "46", "click", "1")       # the search box
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "40", family)
        time.sleep(2.5)
        xdo("mousemove", "400", "104", "click", "1")       # its one row
        time.sleep(2)
        shot("1-%s-charmap" % name)
        xdo("mousemove", "1218", "88", "click", "1")       # the waterfall tab
        time.sleep(2)
        shot("2-%s-waterfall" % name)
        xdo("mousemove", "1114", "88", "click", "1")       # back to the character map
        time.sleep(1)
    xdo("mousemove", "1420", "46", "click", "1")
    xdo("key", "ctrl+a")
    xdo("type", "--delay", "40", "Caladea")
    time.sleep(2.5)
    xdo("mousemove", "400", "104", "click", "1")
    # The slow share's file comes after its 12 s waits.
    time.sleep(45)
    shot("3-slow-later")
    result["slow_share_waits"] = len(logged(slowm))
    result["stalled_share_waits"] = [line.split("\t")[0] for line in logged(stallm)]
    stop_poll.set()
    poller.join()
    slowest = max(t for t, s in times) if times else None
    result["http"] = "%d GET /fonts, slowest %.2f s, failed %d" % (
        len(times), slowest or 0, sum(1 for t, s in times if s != 200))
    log(result["http"])
    ending = "quit" if by_quit else "sigterm"
    if by_quit:
        xdo("mousemove", "1580", "984", "click", "3")       # the service's icon in the tray
        time.sleep(1.5)
        shot("4-tray-menu")
        term = time.monotonic()
        xdo("key", "q")                                     # &Quit
    else:
        term = time.monotonic()
        service.send_signal(signal.SIGTERM)
    try:
        service.wait(60)
        result[ending + "_reaped_s"] = round(time.monotonic() - term, 2)
    except subprocess.TimeoutExpired:
        result[ending + "_reaped_s"] = ">60"
    log(ending, "reaped after", result[ending + "_reaped_s"])
    # Children left to the share (the window's readers) and what they are.
    left = []
    for pid, name in user.processes():
        state = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
        left.append("%d:%s:%s" % (pid, name, state))
    result["left_processes"] = left
finally:
    try:
        stop_poll.set()
    except NameError:
        pass
    if service and service.poll() is None:
        service.kill()
    slowm.close()
    stallm.close()
    if tray:
        tray.terminate()
    xvfb.terminate()
    user.cleanup()
    print(json.dumps(result), flush=True)

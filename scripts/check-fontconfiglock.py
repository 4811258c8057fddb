#!/usr/bin/python3
"""fontconfig's cache lock beside a share that is slow or stalls: is a font dropped, does a start wait?

Usage: check-fontconfiglock.py [--orvane PATH] [--case NAME[,NAME...]|all] [--rounds N] [--bound S] [--keep]

Runs the real service headless as check-slowmounts.py does, a user of its own
with a FUSE view (tests/fixtures/slow_fs.py) listed by fonts.conf. fontconfig
locks a folder's cache while a program reads the folder; every other program
of the user that reads it waits for that lock. Cases:

  fclist        opens and reads on the share answer after 12 s: a font added
                there, fc-list run as any program of the user would, a font
                copied into ~/.local/share/fonts 2 s later: the local font in
                the library, then the share's; SIGTERM, the service reaped
                within 5 s
  secondstart   the share's new font stalls, the first service's fontconfig
                child waits on it with the lock of the share's cache: a second
                start prints the first's port within 5 s
  startbesidelock  fc-list stalls on the share's new font, with its lock: a
                start gives its port within 5 s (it reads no share's cache),
                or where it waits says on standard error within 5 s why, and
                starts once the share answers

Prints per round PASS/FAIL with its times, per case a summary. A check by use
run by hand, not a CI test.
"""
import importlib.util
import os
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("check_slowmounts", os.path.join(HERE, "check-slowmounts.py"))
slowmounts = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(slowmounts)
detection = slowmounts.detection
Fail = detection.Fail


def stop_reaped(user, bound):
    """SIGTERM; the seconds until every service process is reaped, not only its main thread ended."""
    # By name, not by /proc/PID/exe, which a rebuilt program no longer matches.
    pids = [pid for pid, name in user.processes() if name == "Orvane"]
    took = user.stop(60.0, pids)
    if took > bound:
        raise Fail("SIGTERM took %.1f s" % took)
    return took


def launch(user):
    """A start as the user makes it: its port, its standard error, and how long it took."""
    began = time.monotonic()
    output = subprocess.run([user.orvane, "--async", "--dontStartNativeFM"], env=user.env, capture_output=True,
                            text=True, timeout=300)
    took = time.monotonic() - began
    port = 0
    for line in output.stdout.splitlines():
        if line.startswith("Port:"):
            port = int(line.split()[1])
    return port, output.stderr.strip(), took


def case_fclist(user, scratch):
    source, view = user.extra
    mount = user.mount = slowmounts.SlowMount(source, view, os.path.join(scratch, "control"))
    user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea", also_fc=True)
    mount.set({"open": 12, "read": 12})
    began = time.monotonic()
    detection.copy_in(detection.CARLITO, os.path.join(source, "second.ttf"))
    other = subprocess.Popen(["fc-list"], env=user.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ended = []
    waiter = threading.Thread(target=lambda: (other.wait(), ended.append(time.monotonic() - began)))
    waiter.start()
    time.sleep(2.0)
    local = os.path.join(user.fonts, "local.ttf")
    local_began = time.monotonic()
    detection.copy_in(detection.LIBERATION_SANS, local)
    user.wait_listed(local, "Liberation Sans")
    local_took = time.monotonic() - local_began
    share = os.path.join(view, "second.ttf")
    detection.wait_until("the share's new font", lambda: (user.families(share) == ["Carlito"], user.families(share)),
                         bound=max(detection.BOUND, 600))
    share_took = time.monotonic() - began
    waiter.join(600)
    fc_took = ended[0] if ended else float("nan")
    took = stop_reaped(user, 5.0)
    return ("local font in the library %.1f s after its copy; the share's %.1f s after its own; the other fc-list"
            " ended after %.1f s; SIGTERM reaped in %.1f s" % (local_took, share_took, fc_took, took))


def case_secondstart(user, scratch):
    source, view = user.extra
    mount = user.mount = slowmounts.SlowMount(source, view, os.path.join(scratch, "control"))
    first = user.start()
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    user.wait_listed(os.path.join(view, "first.ttf"), "Caladea", also_fc=True)
    mount.set({"open": "stall", "read": "stall", "paths": ["held.ttf"]})
    detection.copy_in(detection.CARLITO, os.path.join(source, "held.ttf"))
    slowmounts.wait_entered(mount, "open", bound=120)
    port, errors, took = launch(user)
    if port != first:
        raise Fail("the second start said port %d (the first listens on %d) after %.1f s: %r" % (port, first, took,
                                                                                               errors))
    if took > 5.0:
        raise Fail("the second start took %.1f s" % took)
    mount.set({})
    stopped = stop_reaped(user, 5.0)
    return "second start told port %d in %.2f s; SIGTERM reaped in %.1f s" % (port, took, stopped)


def case_startbesidelock(user, scratch):
    source, view = user.extra
    mount = user.mount = slowmounts.SlowMount(source, view, os.path.join(scratch, "control"))
    detection.copy_in(detection.CALADEA, os.path.join(source, "first.ttf"))
    # The share's cache made, as by an earlier session.
    subprocess.run(["fc-cache"], env=user.env, capture_output=True, timeout=300)
    mount.set({"open": "stall", "read": "stall", "paths": ["held.ttf"], "programs": ["fc-list"]})
    detection.copy_in(detection.CARLITO, os.path.join(source, "held.ttf"))
    other = subprocess.Popen(["fc-list"], env=user.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    slowmounts.wait_entered(mount, "open", bound=120)
    # The share answers 20 s later.
    releaser = subprocess.Popen(["sh", "-c", "sleep 20; printf '{}' > %s.tmp && mv %s.tmp %s" % ((mount.control,) * 3)])
    began = time.monotonic()
    starter = subprocess.Popen([user.orvane, "--async", "--dontStartNativeFM"], env=user.env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    told = None
    # What it says on standard error, line by line, while it waits.
    line = starter.stderr.readline()
    if line:
        told = time.monotonic() - began
    out, rest = starter.communicate(timeout=300)
    took = time.monotonic() - began
    releaser.wait()
    other.wait(120)
    port = 0
    for text in out.splitlines():
        if text.startswith("Port:"):
            port = int(text.split()[1])
    if port == 0:
        raise Fail("the start gave no port after %.1f s: %r" % (took, line + rest))
    # A start reads no share's cache (it takes a share's fonts from its last
    # round): it should not wait at all, and where it does it says why.
    waited = took > 5.0
    if waited and (told is None or told > 5.0 or "fontconfig" not in line):
        raise Fail("the start waited %.1f s and told nothing why within 5 s (%r after %s s)" % (took, line, told))
    user.port = port
    stopped = stop_reaped(user, 5.0)
    if not waited:
        return "port %d after %.1f s, no wait for the lock; SIGTERM reaped in %.1f s" % (port, took, stopped)
    return ("told after %.1f s: %s; port %d after %.1f s; SIGTERM reaped in %.1f s"
            % (told, line.strip(), port, took, stopped))


CASES = {
    "fclist": case_fclist,
    "secondstart": case_secondstart,
    "startbesidelock": case_startbesidelock,
}


def main():
    # The rounds, options and summary as check-slowmounts.py runs its own.
    slowmounts.CASES.clear()
    slowmounts.CASES.update(CASES)
    slowmounts.main()


if __name__ == "__main__":
    main()

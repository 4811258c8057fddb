#!/usr/bin/python3
"""Times orvfindsimilar per query, side by side with a NumPy brute force.

Usage: bench_findsimilar.py [--bin DIR] [--sizes 10000,100000] [--runs N]

Analyses the DejaVu, Liberation and URW base35 faces with orvfontadder,
extracts their reference folder with orvextractfeatures, and grows it to each
size by copying real rows with per-font varied values (the maxima are those
of the grown folder, so FLT_MAX where a face lacks a character). Only the
character files the timed queries read are written.

Queries, each a whole process as the service starts it (median of --runs):
  similar   -t htlaf, limit 10000, 10,000 candidate ids on standard input
  harbody   the 11 harmony characters
  smartall  attributes only
The NumPy columns compute the same distances (float32 terms, float64 sums,
the same rules) over the same files in one Python process per query: the
whole process, and the part after Python and NumPy have started. A
benchmark, not a test: it asserts nothing. Needs python3-numpy (installed
with apt-get when missing).
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
except ImportError:
    subprocess.run(["apt-get", "install", "-y", "python3-numpy"], check=True)
    import numpy as np

CHARACTERS = sorted(set("htlaf" + "QhltGMJKaWf"))
FLT_MAX = np.float32(3.4028234663852886e38)
RECORD = np.dtype([("fontId", "<i8"), ("hwi", "<i8"), ("hwe", "<i8"), ("hhe", "<i8"),
                   ("italic", "<i8"), ("width", "<i8"), ("scAll", "<i8"), ("scBody", "<i8"),
                   ("scHead", "<i8"), ("classBits", "<u8"), ("filterBits", "<u8"),
                   ("familyGroup", "<i4"), ("serif", "u1"), ("pad", "V3")])


def hex_path(path):
    return "0x" + os.path.abspath(path).encode("utf-8").hex()


def faces():
    found = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
    found += sorted(glob.glob("/usr/share/fonts/truetype/liberation2/*.ttf"))
    found += sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf"))
    return found


def base_folder(bindir, work):
    db = os.path.join(work, "base.db")
    adder = os.path.join(bindir, "orvfontadder")
    subprocess.run([adder, "--createDatabase", "-d", db], check=True, capture_output=True)
    for face in faces():
        subprocess.run([adder, "-d", db, "-i", hex_path(face)], check=True, capture_output=True)
    folder = os.path.join(work, "base")
    subprocess.run([os.path.join(bindir, "orvextractfeatures"), "--createfolder", "-d", hex_path(db),
                    "-f", hex_path(folder), "-r", "QSQLITE"], check=True, capture_output=True)
    return folder


def grow(base, target, count):
    """A folder of count fonts from the base folder's rows, varied per font."""
    os.makedirs(target, exist_ok=True)
    ids = np.fromfile(os.path.join(base, "ids.bin"), dtype="<u4")
    n = len(ids)
    source = np.arange(count) % n
    factor = (1.0 + (np.arange(count) % 997) * 1e-5).astype(np.float32)[:, None]
    np.arange(1, count + 1, dtype="<u4").tofile(os.path.join(target, "ids.bin"))
    maxima = np.zeros(61, dtype=np.float32)
    for c in CHARACTERS:
        rows = np.fromfile(os.path.join(base, f"features_{ord(c)}.bin"), dtype="<f4")
        if rows.size == 0:
            continue
        rows = rows.reshape(n, 61)[source]
        varied = np.where(np.abs(rows) < 3.0e38, rows * factor, rows).astype("<f4")
        varied.tofile(os.path.join(target, f"features_{ord(c)}.bin"))
        maxima = np.fmax(maxima, np.nanmax(np.abs(varied), axis=0))
    maxima.astype("<f4").tofile(os.path.join(target, "maximums.bin"))
    records = np.fromfile(os.path.join(base, "features_new.bin"), dtype=RECORD)[source]
    records["fontId"] = np.arange(1, count + 1)
    records["familyGroup"] = np.arange(count) // 4  # families of four faces
    records.tofile(os.path.join(target, "features_new.bin"))


def numpy_query(folder, method, query_id, text, candidates, limit):
    """The same distances and rules, brute force."""
    ids = np.fromfile(os.path.join(folder, "ids.bin"), dtype="<u4")
    n = len(ids)
    maxima = np.fromfile(os.path.join(folder, "maximums.bin"), dtype="<f4")
    q = int(np.nonzero(ids == query_id)[0][0]) if method != "smartall" else -1

    def kernel(chars):
        total = np.zeros(n)
        for c in chars:
            rows = np.fromfile(os.path.join(folder, f"features_{ord(c)}.bin"), dtype="<f4").reshape(n, 61)
            terms = np.abs(rows[q] - rows) / maxima
            sums = terms.astype(np.float64).sum(axis=1)
            total += np.where(np.isnan(sums), float(FLT_MAX), sums)
        return total

    keep = np.zeros(n, dtype=bool)
    if candidates is not None:
        keep[np.searchsorted(ids, candidates)] = True
    if method == "similar":
        distance = kernel(text)
    else:
        attributes = np.fromfile(os.path.join(folder, "features_new.bin"), dtype=RECORD)
        if method == "harbody":
            excluded = sum(1 << b for b in (3, 10, 11, 12, 13, 14, 15))
            passes = ((attributes["scBody"] >= 50) & (attributes["hwe"] != 0) & (attributes["hwe"] <= 250)
                      & ((attributes["classBits"] & np.uint64(excluded)) == 0) & (attributes["italic"] == 0)
                      & (attributes["width"] >= 1300) & (attributes["serif"] != attributes["serif"][q]))
            distance = np.where(passes, kernel("QhltGMJKaWf"), float(FLT_MAX))
        else:
            excluded = sum(1 << b for b in (3, 12, 13, 15))
            passes = ((attributes["scAll"] >= 80) & (attributes["hwe"] != 0)
                      & ((attributes["classBits"] & np.uint64(excluded)) == 0) & (attributes["italic"] == 0)
                      & (attributes["width"] >= 1300))
            if candidates is not None:
                passes &= keep
            score = attributes["scAll"].astype(np.float64)
            distance = np.where(passes, 100.0 / score, float(FLT_MAX))
            # The best of every family group (first of equal scores).
            order = np.lexsort((np.arange(n), -np.where(passes, score, -1), attributes["familyGroup"]))
            first = np.ones(n, dtype=bool)
            first[1:] = attributes["familyGroup"][order][1:] != attributes["familyGroup"][order][:-1]
            winner = np.zeros(n, dtype=bool)
            winner[order[first]] = True
            distance = np.where(winner, distance, float(FLT_MAX))
    if q >= 0:
        distance[q] = -1.0
    if candidates is not None and method != "smartall":
        keep[q] = True
        distance = np.where(keep, distance, np.inf)
    best = np.argsort(distance, kind="quicksort")[:limit]
    return best[distance[best] < float(FLT_MAX)]


def timed(command, stdin=None, runs=7, inner=None):
    """Median, fastest and slowest whole-process wall time in ms; with
    inner, the median of the times the process printed goes there."""
    times = []
    printed = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, input=stdin, check=True, capture_output=True)
        times.append((time.perf_counter() - start) * 1000.0)
        if inner is not None:
            printed.append(float(done.stdout.decode().split()[-1]))
    if inner is not None:
        inner.append(statistics.median(printed))
    return statistics.median(times), min(times), max(times)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--worker", nargs=6, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        folder, method, query, text, candidates, limit = args.worker
        start = time.perf_counter()
        ids = None if candidates == "-" else np.array([int(x) for x in sys.stdin.readline().split(",")], dtype="<u4")
        numpy_query(folder, method, int(query), text, ids, int(limit))
        print(f"{(time.perf_counter() - start) * 1000.0:.3f}")
        return

    program = os.path.join(args.bin, "orvfindsimilar")
    work = tempfile.mkdtemp(prefix="bench-findsimilar-")
    try:
        base = base_folder(args.bin, work)
        print(f"base folder: {len(np.fromfile(os.path.join(base, 'ids.bin'), dtype='<u4'))} analysed faces")
        print(f"{'fonts':>7} {'query':>9} {'orvfindsimilar ms':>22} {'NumPy process ms':>22} ratio"
              f" {'NumPy compute ms':>17}")
        for count in [int(s) for s in args.sizes.split(",")]:
            folder = os.path.join(work, f"f{count}")
            grow(base, folder, count)
            query = 2
            rng = np.random.default_rng(count)
            candidates = np.sort(rng.choice(np.arange(1, count + 1), size=min(10000, count), replace=False))
            line = (",".join(str(c) for c in candidates) + "\n").encode()
            cases = [("similar", "htlaf", line), ("harbody", "QhltGMJKaWf", None), ("smartall", "htlaf", None)]
            for method, text, stdin in cases:
                command = [program, "-f", hex_path(folder), "-t", text, "-i", str(query), "-l", "10000",
                           "-o", "{id}:{deviance}\\n", "-m", method]
                if stdin:
                    command.append("--stdininids")
                ours = timed(command, stdin, args.runs)
                worker = [sys.executable, os.path.abspath(__file__), "--worker", folder, method, str(query), text,
                          "+" if stdin else "-", "10000"]
                compute = []
                theirs = timed(worker, stdin, args.runs, compute)
                print(f"{count:>7} {method:>9} {ours[0]:8.1f} ({ours[1]:.1f}-{ours[2]:.1f}) "
                      f"{theirs[0]:8.1f} ({theirs[1]:.1f}-{theirs[2]:.1f}) {ours[0] / theirs[0]:5.2f}"
                      f" {compute[0]:17.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

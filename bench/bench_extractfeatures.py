#!/usr/bin/env python3
"""Times orvextractfeatures on a font database of many fonts.

Usage: bench_extractfeatures.py [--bin DIR] [--fonts N] [--runs N] [--reduced]

Analyses a few installed faces with orvfontadder into a scrambled database,
then grows it to N fonts (default 10,000) by copying those rows with new ids
and slightly varied vector values, and runs orvextractfeatures as the service
does (--createfolder, hex paths, QSQLITE, zerocharacter) into a fresh folder
N times (default 7). Prints the median and the range of the whole-process
wall times. With --reduced the faces are analysed with the 11-character set
instead of all 62. A benchmark, not a test: it asserts nothing.
"""
import argparse
import glob
import os
import shutil
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def hex_path(path):
    return "0x" + os.path.abspath(path).encode("utf-8").hex()


def faces():
    found = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf"))
    found += sorted(glob.glob("/usr/share/fonts/truetype/liberation2/*.ttf"))
    found += sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf"))
    return found


def tables(db):
    names = [row[0] for row in db.execute("select name from sqlite_master where type='table'")]
    # The feature table is the one with three columns.
    feature = next(n for n in names if len(db.execute(f"pragma table_info({n})").fetchall()) == 3)
    font = next(n for n in names if n != feature)
    return font, feature


def vary(blob, seed):
    """Scales every value of every 245-byte chunk a little, per font."""
    out = bytearray(blob)
    factor = 1.0 + (seed % 997) * 1e-5
    for offset in range(0, len(blob) - 244, 245):
        values = struct.unpack_from("<61f", blob, offset + 1)
        struct.pack_into("<61f", out, offset + 1,
                         *[v * factor if abs(v) < 3.0e38 else v for v in values])
    return bytes(out)


def grow(path, count):
    db = sqlite3.connect(path)
    font, feature = tables(db)
    columns = [c[1] for c in db.execute(f"pragma table_info({font})")]
    rows = db.execute(f"select * from {font}").fetchall()
    blobs = {r[0]: r[2] for r in db.execute(f"select * from {feature}")}
    db.execute(f"delete from {font}")
    db.execute(f"delete from {feature}")
    marks = ",".join("?" * len(columns))
    for i in range(count):
        row = list(rows[i % len(rows)])
        original = row[0]
        row[0] = i + 1
        db.execute(f"insert into {font} values ({marks})", row)
        db.execute(f"insert into {feature} values (?,?,?)", (i + 1, 0, vary(blobs[original], i)))
    db.commit()
    blob_column = db.execute(f"pragma table_info({feature})").fetchall()[2][1]
    total = db.execute(f"select count(*), sum(length({blob_column})) from {feature}").fetchone()
    db.close()
    return total


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--fonts", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--reduced", action="store_true")
    options = parser.parse_args()
    adder = os.path.join(options.bin, "orvfontadder")
    extractor = os.path.join(options.bin, "orvextractfeatures")

    work = tempfile.mkdtemp(prefix="orvbench-")
    try:
        database = os.path.join(work, "vez.db")
        subprocess.run([adder, "--createDatabase", "-d", database], check=True, capture_output=True)
        for face in faces():
            arguments = [adder, "-d", database, "-i", hex_path(face)]
            if options.reduced:
                arguments.append("--useReducedCharset")
            subprocess.run(arguments, capture_output=True)
        rows, size = grow(database, options.fonts)
        print(f"database: {rows} fonts, {size / 1e6:.1f} MB of feature data")

        times = []
        for run in range(options.runs):
            folder = os.path.join(work, f"features{run}")
            arguments = [extractor, "--createfolder", "-d", hex_path(database), "-f", hex_path(folder),
                         "-r", "QSQLITE", "-m", "zerocharacter"]
            start = time.perf_counter()
            done = subprocess.run(arguments, capture_output=True)
            times.append(time.perf_counter() - start)
            if done.returncode != 0:
                print("orvextractfeatures failed:", done.returncode, done.stderr.decode(errors="replace"))
                return 1
            shutil.rmtree(folder)
        print(f"orvextractfeatures, {options.fonts} fonts: median {statistics.median(times) * 1000:.0f} ms "
              f"(min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f}, {options.runs} runs)")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())

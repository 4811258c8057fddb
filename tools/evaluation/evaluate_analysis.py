#!/usr/bin/env python3
"""Runs orvfontadder over installed fonts and compares its classes with
metadata that the font makers wrote (none of it written here):

  - PANOSE family kind (OS/2): 2 Latin text, 3 hand written, 4 decorative,
    5 symbol; serif style: 11-13 sans, 2-10 serif;
  - post.isFixedPitch and fontconfig's spacing (fc-query %{spacing});
  - advance widths: one advance for every printable ASCII character mapped
    (zero advances aside);
  - OS/2 weight class and the italic flags (fsSelection, post.italicAngle).

Usage:
  evaluate_analysis.py --program ORVFONTADDER [--program-label NAME ...]
                       --packages FILE [--jobs N] [--tsv OUT]

FILE names the Debian packages whose fonts are evaluated, one a line ('#'
comments); packages used by the reference sets must not be among them (the
held-out rule). Every .ttf/.otf/.ttc face of them is run with
"-d stdout --useReducedCharset --printStdErr" and read from the debug line
"Analysed: ... other_info2=...". Several --program options evaluate several
builds on the same faces (before/after tables).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

from fontTools.ttLib import TTCollection, TTFont

TEXT, HAND, DECORATIVE, SYMBOL = 2, 3, 4, 5
ODD_CLASSES = {"Handwriting", "Comic", "Blackletter"}
STYLE_CLASSES = ["Classic", "Modern", "Typewriter", "Handwriting", "Comic", "Blackletter", "Headline"]


def package_fonts(package):
    try:
        files = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True, check=True).stdout.split()
    except subprocess.CalledProcessError:
        return []
    fonts = []
    for path in sorted(set(files)):
        if os.path.isfile(path) and not os.path.islink(path) and path.lower().endswith((".ttf", ".otf", ".ttc")):
            fonts.append(path)
    return fonts


def equal_ascii_advances(font):
    cmap = font.getBestCmap() or {}
    metrics = font["hmtx"].metrics
    widths = [metrics[cmap[c]][0] for c in range(0x20, 0x7F) if c in cmap and cmap[c] in metrics]
    widths = [w for w in widths if w != 0]
    return len(widths) >= 2 and len(set(widths)) == 1


def describe(path, index, font):
    os2 = font["OS/2"] if "OS/2" in font else None
    panose = os2.panose if os2 is not None else None
    post = font["post"] if "post" in font else None
    italic = bool(os2 and os2.fsSelection & 1) or bool(post and post.italicAngle != 0) \
        or bool(font["head"].macStyle & 2)
    spacing = subprocess.run(["fc-query", "-i", str(index), "-f", "%{spacing}", path],
                             capture_output=True, text=True).stdout.strip()
    return {
        "path": path, "index": index,
        "family_kind": panose.bFamilyType if panose else 0,
        "serif_style": panose.bSerifStyle if panose else 0,
        "fixed_pitch": bool(post and post.isFixedPitch),
        "fc_mono": spacing in ("100", "110"),
        "equal_advances": equal_ascii_advances(font),
        "weight": os2.usWeightClass if os2 else 0,
        "italic": italic,
    }


def faces(path):
    try:
        if path.lower().endswith(".ttc"):
            collection = TTCollection(path, lazy=True)
            return [describe(path, i, f) for i, f in enumerate(collection.fonts)]
        return [describe(path, 0, TTFont(path, lazy=True))]
    except Exception as error:  # a font fontTools cannot read is still run
        sys.stderr.write("fontTools cannot read %s: %s\n" % (path, error))
        return [{"path": path, "index": 0, "family_kind": 0, "serif_style": 0, "fixed_pitch": False,
                 "fc_mono": False, "equal_advances": False, "weight": 0, "italic": False}]


ANALYSED = re.compile(r"Analysed: ps_name=(.*?) \| hwe=(-?\d+) \| italic_angle=(-?\d+) \| other_info2=(.*)$", re.M)


def analyse(program, face):
    try:
        run = subprocess.run([program, "-d", "stdout", "-i", face["path"], "-g", str(face["index"]),
                              "--useReducedCharset", "--printStdErr"],
                             capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return {"ok": False, "classes": set(), "error": "timeout"}
    err = run.stderr.decode("utf-8", "replace")
    match = ANALYSED.search(err)
    if run.returncode != 0 or not match:
        return {"ok": False, "classes": set(), "error": "exit %d" % run.returncode}
    return {"ok": True, "classes": set(match.group(4).split()), "hwe": int(match.group(2))}


def ratio(a, b):
    return "%d/%d (%.1f%%)" % (a, b, 100.0 * a / b) if b else "0/0"


def precision_recall(results, predicted, truth):
    tp = sum(1 for face, r in results if predicted(r) and truth(face))
    fp = sum(1 for face, r in results if predicted(r) and not truth(face))
    fn = sum(1 for face, r in results if not predicted(r) and truth(face))
    p = tp / (tp + fp) if tp + fp else float("nan")
    rc = tp / (tp + fn) if tp + fn else float("nan")
    return p, rc, tp, fp, fn


def report(label, described, results):
    lines = ["## %s" % label]
    refused = [face for face, r in zip(described, results) if not r["ok"]]
    ok = [(face, r) for face, r in zip(described, results) if r["ok"]]
    lines.append("faces: %d, analysed: %d, refused: %d" % (len(described), len(ok), len(refused)))
    for face in refused[:20]:
        lines.append("  refused: %s -g %d" % (face["path"], face["index"]))

    text = [(f, r) for f, r in ok if f["family_kind"] == TEXT]
    for name, subset in (("italics", [(f, r) for f, r in text if f["italic"]]),
                         ("uprights", [(f, r) for f, r in text if not f["italic"]])):
        odd = [(f, r) for f, r in subset if r["classes"] & ODD_CLASSES]
        lines.append("PANOSE text faces, %s, given Handwriting/Comic/Blackletter: %s"
                     % (name, ratio(len(odd), len(subset))))
        for f, r in odd[:12]:
            lines.append("    %s -g %d: %s" % (os.path.basename(f["path"]), f["index"], " ".join(sorted(r["classes"]))))

    lines.append("")
    lines.append("| class | truth | precision | recall | tp | fp | fn |")
    lines.append("|---|---|---|---|---|---|---|")

    def row(name, truth_name, predicted, truth):
        p, rc, tp, fp, fn = precision_recall(ok, predicted, truth)
        lines.append("| %s | %s | %.3f | %.3f | %d | %d | %d |" % (name, truth_name, p, rc, tp, fp, fn))

    row("Monospace", "equal ASCII advances", lambda r: "Monospace" in r["classes"], lambda f: f["equal_advances"])
    row("Monospace", "fontconfig spacing mono", lambda r: "Monospace" in r["classes"], lambda f: f["fc_mono"])
    row("Monospace", "post.isFixedPitch", lambda r: "Monospace" in r["classes"], lambda f: f["fixed_pitch"])
    serif_known = [(f, r) for f, r in ok if f["family_kind"] == TEXT and 2 <= f["serif_style"] <= 13]
    p, rc, tp, fp, fn = precision_recall(serif_known, lambda r: "Serif" in r["classes"],
                                         lambda f: f["serif_style"] <= 10)
    lines.append("| Serif | PANOSE serif style 2-10 | %.3f | %.3f | %d | %d | %d |" % (p, rc, tp, fp, fn))
    row("Handwriting", "PANOSE hand written", lambda r: "Handwriting" in r["classes"],
        lambda f: f["family_kind"] == HAND)
    row("Handwriting/Comic/Blackletter", "PANOSE not text",
        lambda r: bool(r["classes"] & ODD_CLASSES), lambda f: f["family_kind"] in (HAND, DECORATIVE))
    row("Classic/Modern/Typewriter", "PANOSE text",
        lambda r: bool(r["classes"] & {"Classic", "Modern", "Typewriter"}), lambda f: f["family_kind"] == TEXT)
    row("Typewriter", "PANOSE text with equal advances", lambda r: "Typewriter" in r["classes"],
        lambda f: f["family_kind"] == TEXT and f["equal_advances"])

    counts = {c: sum(1 for _, r in ok if c in r["classes"]) for c in STYLE_CLASSES}
    lines.append("")
    lines.append("classes given: " + ", ".join("%s %d" % (c, n) for c, n in counts.items()))

    # Weight: within a family file set, heavier weight class should not weigh less.
    by_family = {}
    for f, r in ok:
        key = (os.path.dirname(f["path"]), f["italic"])
        by_family.setdefault(key, []).append((f["weight"], r["hwe"]))
    pairs = inversions = 0
    for members in by_family.values():
        for i in range(len(members)):
            for j in range(len(members)):
                if members[i][0] < members[j][0]:
                    pairs += 1
                    inversions += members[i][1] > members[j][1]
    lines.append("weight: %d inversions in %d pairs (OS/2 weight class against measured ink)" % (inversions, pairs))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", action="append", required=True)
    parser.add_argument("--program-label", action="append", default=[])
    parser.add_argument("--packages", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--tsv")
    args = parser.parse_args()

    packages = [line.split("#")[0].strip() for line in open(args.packages)]
    packages = [p for p in packages if p]
    paths = [path for package in packages for path in package_fonts(package)]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        described = [face for group in pool.map(faces, paths) for face in group]
    print("# Held-out evaluation: %d faces from %d packages" % (len(described), len(packages)))
    print("packages: " + " ".join(packages))
    print()
    tsv = []
    for i, program in enumerate(args.program):
        label = args.program_label[i] if i < len(args.program_label) else program
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda face: analyse(program, face), described))
        print(report(label, described, results))
        print()
        for face, r in zip(described, results):
            tsv.append("\t".join([label, face["path"], str(face["index"]), str(face["family_kind"]),
                                  str(face["serif_style"]), str(int(face["italic"])), str(int(face["equal_advances"])),
                                  "ok" if r["ok"] else r.get("error", ""), " ".join(sorted(r["classes"]))]))
    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("\n".join(tsv) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs bench_charactermapscroll several times per face and prints the
medians: the time to scroll the character map of the face's largest block
from top to bottom (every page painted, the magnifier opened once per page)
and the peak resident memory.

Faces: WenQuanYi Micro Hei (face 1 of the collection, fonts-wqy-microhei) and,
when installed, Unifont (fonts-unifont; 44,000 characters in one block) and
Noto Sans CJK (fonts-noto-cjk; about 40,000 characters in one block):
apt-get install fonts-unifont fonts-noto-cjk.

usage: bench_charactermap.py BUILD_DIR [RUNS]"""
import os
import re
import statistics
import subprocess
import sys
from pathlib import Path

FACES = [
    ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 1),
    ("/usr/share/fonts/opentype/unifont/unifont.otf", 0),
    ("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0),
]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = build / "bin" / "bench_charactermapscroll"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for path, face in FACES:
        if not Path(path).exists():
            print(f"{path}: not installed, skipped")
            continue
        samples = []
        for _ in range(runs):
            out = subprocess.run([str(program), path, str(face)], capture_output=True, text=True, check=True,
                                 env=env).stdout
            samples.append({k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", out)})
        med = {k: statistics.median(s[k] for s in samples) for k in samples[0]}
        print(f"{Path(path).name} face {face}: {med['characters']:.0f} characters in block {med['block']:.0f}, "
              f"{med['pages']:.0f} pages, top to bottom {med['scroll_ms']:.0f} ms "
              f"({med['ms_per_page_x100'] / 100:.1f} ms per page), RSS {med['rss_start_kib'] / 1024:.0f} -> "
              f"peak {med['rss_peak_kib'] / 1024:.0f} MiB (median of {runs})")


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Installs what is missing, builds, and analyses one font with orvfontadder as
# the service would: by default an installed DejaVu font, else the path given.
#
# Usage: scripts/run.sh [FONT_FILE [FACE_INDEX]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

font="${1:-/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf}"
face="${2:-0}"
if [ ! -e "$font" ]; then
    echo "No such font file: $font" >&2
    exit 1
fi
hex="0x$(printf '%s' "$(realpath "$font")" | od -An -v -tx1 | tr -d ' \n')"

out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
build/bin/orvfontadder -i "$hex" -d stdout --useReducedCharset -g "$face" >"$out" 2>"$err" || status=$?

if [ "$status" -eq 0 ] && [ "$(cat "$err")" = "Success" ]; then
    echo "orvfontadder analysed $font (face $face): success, a record of $(wc -c <"$out") bytes on standard output."
else
    echo "orvfontadder could not analyse $font (face $face): exit code $status, message: $(cat "$err")" >&2
    exit 1
fi

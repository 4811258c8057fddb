#!/usr/bin/env bash
# Installs what is missing, builds, and starts Orvane for the current user:
# the service runs on in the background (with its window where there is a
# display, without one otherwise). A fresh library gets the installed fonts
# first; the script waits for that scan and prints the library's size and the
# address of the local HTTP service. Run again, it finds the running service.
#
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

folder="${XDG_DATA_HOME:-$HOME/.local/share}/.orvane"
fresh=1
[ -e "$folder/vez.db" ] && fresh=0

options=(--async)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    options=()
fi
# The launcher exits non-zero, with the reason on standard error, when the
# service did not start.
status=0
output="$(build/bin/Orvane "${options[@]}")" || status=$?
port="$(printf '%s' "$output" | sed -n 's/^Port: \([0-9]*\).*/\1/p')"
if [ "$status" != 0 ] || [ -z "$port" ] || [ "$port" = 0 ]; then
    echo "Orvane did not start (launcher said: $output)" >&2
    exit 1
fi

if [ "$fresh" = 1 ]; then
    echo "A fresh library: scanning the installed fonts..."
fi
bash scripts/wait-for-scan.sh "$folder" "$port" "$fresh"

python3 - "$port" <<'PY'
import json, sys, urllib.request
port = sys.argv[1]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open(f"http://127.0.0.1:{port}/fonts", timeout=60) as reply:
    fonts = json.load(reply)
print(f"Library: {len(fonts)} fonts")
print(f"HTTP service: http://127.0.0.1:{port}/ (for example GET http://127.0.0.1:{port}/fonts)")
PY

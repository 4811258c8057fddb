#!/usr/bin/env bash
# Held-out evaluation of the analyser's classes (see evaluate_analysis.py).
# Installs the evaluation-only font packages first, then runs every program
# given (default: the build's orvfontadder) over their faces.
#
#   tools/evaluation/evaluate.sh [ORVFONTADDER ...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
packages=$(grep -v '^#' "$here/heldout_packages.txt" | awk 'NF {print $1}')

# Held out means held out: no package of the reference sets may be evaluated.
used=$(grep -v '^#' "$root/tools/referencesets/referencefonts.tsv" | cut -f3 | sort -u)
for p in $packages; do
    if grep -qx "$p" <<<"$used"; then
        echo "$p is used by the reference sets; remove it from heldout_packages.txt" >&2
        exit 2
    fi
done

missing=()
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$root/build/bin/orvfontadder")
args=()
for p in "${programs[@]}"; do args+=(--program "$p"); done
exec /usr/bin/python3 "$here/evaluate_analysis.py" "${args[@]}" --packages "$here/heldout_packages.txt"

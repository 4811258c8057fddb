#!/usr/bin/env bash
# Rebuilds the embedded reference sets (resources/referencesets/) from the
# fonts listed in referencefonts.tsv with the project's own analyser, writes
# the resource file and the record of fonts and package versions, and
# reports leave-one-out classification of the class set and the smart-choice
# scores of the probe fonts (probefonts.tsv).
#
#   tools/referencesets/make_reference_sets.sh [BUILD_FOLDER]
#
# The sets must be made again whenever the glyph features change.
#
# Bit-exactness: value 0 of every feature vector goes through the C
# library's tanhf, so the sets (and the consistency test that rebuilds rows
# of them) are bit for bit only with the C library they were made with:
# Debian 12's glibc. Another C library may differ in the last bit there.
#
# A reference font whose compared rows ("QhltGMJKaWf", "htlaf") hold a NaN,
# or that repeats a face already in its set, is skipped and reported.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
out="$root/resources/referencesets"

cmake --build "$build" --target orvreferencesets
tool="$build/bin/orvreferencesets"

rm -rf "$out/classfeatures" "$out/smart_all" "$out/smart_body" "$out/smart_headline"
mkdir -p "$out"
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
cat "$here/referencefonts.tsv" "$here/probefonts.tsv" > "$list"
QT_QPA_PLATFORM=offscreen "$tool" "$list" "$out" > "$out/REPORT.txt"

# The resource file: every file of the four sets under its folder.
{
    echo '<RCC>'
    echo '    <qresource prefix="/">'
    (cd "$out" && find classfeatures smart_all smart_body smart_headline -type f | LC_ALL=C sort) |
        while read -r f; do echo "        <file alias=\"$f\">referencesets/$f</file>"; done
    echo '    </qresource>'
    echo '</RCC>'
} > "$root/resources/referencesets.qrc.new"
mv "$root/resources/referencesets.qrc.new" "$root/resources/referencesets.qrc"

# The fonts, their packages and versions, and how the sets were made.
{
    echo "Reference sets made by: tools/referencesets/make_reference_sets.sh"
    echo "Font list: tools/referencesets/referencefonts.tsv (set, class word, package, path, face index)"
    echo "C library: $(dpkg-query -W -f='libc6 ${Version}' libc6) (feature value 0 uses its tanhf; bit-exact only with it)"
    echo
    echo "Packages:"
    grep -v '^#' "$here/referencefonts.tsv" | cut -f3 | LC_ALL=C sort -u |
        while read -r p; do echo "  $p $(dpkg-query -W -f='${Version}' "$p")"; done
    echo
    echo "Fonts:"
    grep -v '^#' "$here/referencefonts.tsv" | while IFS=$'\t' read -r set word package path face; do
        echo "  $set	$word	$package	$path	$face	$(sha1sum "$path" | cut -c1-40)"
    done
} > "$out/FONTS.txt"
tail -n 12 "$out/REPORT.txt"

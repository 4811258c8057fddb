#!/usr/bin/env bash
# Builds the font-analysis fuzz harness with clang, AddressSanitizer and UBSan
# into build-fuzz/ and runs it for a bounded time on a corpus seeded with
# installed fonts. Not part of the tests.
#
# Usage: fuzz/run.sh [SECONDS] [JOBS]   (defaults: 600 seconds, 2 jobs)
# Crashing inputs land in build-fuzz/artifacts/, worker logs in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
jobs="${2:-2}"

cmake -S . -B build-fuzz -G Ninja -DORV_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz --target fuzz_fontanalysis

corpus=build-fuzz/corpus
mkdir -p "$corpus" build-fuzz/artifacts
# Small real fonts make good seeds; the fuzzer shrinks and mutates them.
for font in /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
            /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf \
            /usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf; do
    [ -f "$font" ] && cp -n "$font" "$corpus/" || true
done

# Worker logs (fuzz-N.log) land in build-fuzz/. A huge allocation that fails
# is answered as in a normal build (a null image), not counted as a crash.
cd build-fuzz
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 bin/fuzz_fontanalysis corpus \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=2000000 \
    -jobs="$jobs" -workers="$jobs" -artifact_prefix=artifacts/

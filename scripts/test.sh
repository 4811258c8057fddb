#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: one CTest entry per
# test class, and a JUnit file per class in build/test-reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
export ORV_TEST_REPORT_DIR="$PWD/build/test-reports"
rm -rf "$ORV_TEST_REPORT_DIR"
ctest --test-dir build --output-on-failure -j "$(nproc)"

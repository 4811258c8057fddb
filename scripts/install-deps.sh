#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Orvane needs.
# Quick when everything is already present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5sql5-sqlite
    libfreetype-dev libharfbuzz-dev libminizip-dev zlib1g-dev libhttp-parser-dev
    sqlite3 libsqlite3-dev fontconfig libharfbuzz-bin
    fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-urw-base35 fonts-wqy-microhei
    python3 python3-fonttools dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

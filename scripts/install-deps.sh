#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Orvane needs.
# Quick when everything is already present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5sql5-sqlite
    libfreetype-dev libharfbuzz-dev libminizip-dev zlib1g-dev libhttp-parser-dev
    sqlite3 libsqlite3-dev fontconfig libfontconfig-dev libxml2-utils libharfbuzz-bin
    fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-urw-base35 fonts-wqy-microhei
    # Faces whose Windows descent holds a negative number (tests/fontlib).
    fonts-courier-prime
    # TeX fonts in Type 1 form (.pfb with .afm), as Linux ships them (tests/fontlib, scanner, systemfm).
    tex-gyre
    python3 python3-fonttools dbus-daemon
    # Reads back the PDF listings and sample sheets (tests/pdf).
    poppler-utils
    # Reads back the ZIP archives the export writes (tests/zip).
    unzip
    # A file system without unnamed files (O_TMPFILE), through FUSE (tests/core).
    bindfs
    # A volume that ignores letter case in names, through FUSE (tests/service).
    python3-fusepy
    # A certificate for the https fake identification service (tests/recognizer).
    openssl
    # Screenshots of the shell's windows under a virtual display (tests/shell),
    # and keys for the program's window there (tests/program).
    xvfb xauth xdotool
    # The MySQL road of orvfontadder and orvextractfeatures, tested against a
    # private server the tests start themselves (tests/mysql); no service is set up.
    libqt5sql5-mysql mariadb-server-core mariadb-client-core
    # Fonts the analyser's reference sets are made from (tools/referencesets/).
    fonts-adf-accanthis fonts-adf-baskervald fonts-adf-berenis fonts-adf-gillius fonts-adf-mekanus
    fonts-adf-romande fonts-adf-switzera fonts-adf-tribun fonts-adf-verana fonts-anonymous-pro
    fonts-averia-gwf fonts-bebas-neue fonts-beteckna fonts-blankenburg fonts-breip fonts-cantarell
    fonts-cardo fonts-comic-neue fonts-crosextra-caladea fonts-crosextra-carlito fonts-dancingscript
    fonts-dkg-handwriting fonts-dustin fonts-ebgaramond fonts-ecolier-court fonts-essays1743 fonts-fanwood
    fonts-femkeklaver fonts-gamaliel fonts-gnutypewriter fonts-go fonts-gotico-antiqua fonts-goudybookletter
    fonts-havana fonts-isabella fonts-joscelyn fonts-jura fonts-karla fonts-kaushanscript
    fonts-klaudia-berenika fonts-kristi fonts-league-spartan fonts-levien-museum fonts-linuxlibertine
    fonts-manrope fonts-oflb-euterpe fonts-okolaks fonts-oldstandard fonts-open-sans fonts-prociono
    fonts-quattrocento fonts-routed-gothic fonts-rufscript fonts-sjfonts fonts-sora fonts-tuffy
    fonts-vollkorn fonts-yanone-kaffeesatz fonts-leckerli-one fonts-humor-sans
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

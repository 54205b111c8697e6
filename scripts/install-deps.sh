#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs to build, run and test, when missing.
# The desktop test (src/shell/tests/test_desktop.py) needs the X server, xdotool, x11-utils, a session
# bus and the accessibility bus with its Python bindings. The export tests read workbooks back with
# python3-openpyxl. The fuzz targets (scripts/fuzz.sh) build with clang and its libFuzzer runtime.
set -euo pipefail
packages=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev
          libqt6sql6-sqlite libsqlite3-dev sqlite3 libsodium-dev mdbtools-dev mdbtools libminizip-dev
          fonts-wqy-microhei gstreamer1.0-plugins-base gstreamer1.0-plugins-good poppler-utils unzip
          qt6-translations-l10n xvfb xauth xdotool x11-utils dbus-daemon dbus-bin at-spi2-core python3-pyatspi
          python3-openpyxl clang-14 libclang-rt-14-dev)
norecommends=(libsane-dev sane-utils)
missing=()
for p in "${packages[@]}" "${norecommends[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}. Run this as root (or with sudo) to install them." >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
want=()
for p in "${packages[@]}"; do [[ " ${missing[*]} " == *" $p "* ]] && want+=("$p"); done
[ ${#want[@]} -gt 0 ] && apt-get install -y -qq "${want[@]}"
want=()
for p in "${norecommends[@]}"; do [[ " ${missing[*]} " == *" $p "* ]] && want+=("$p"); done
[ ${#want[@]} -gt 0 ] && apt-get install -y -qq --no-install-recommends "${want[@]}"
exit 0

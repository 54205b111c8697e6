#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs to build, run and test, when missing.
# The desktop test (src/shell/tests/test_desktop.py) needs the X server, xdotool, x11-utils, a session
# bus and the accessibility bus with its Python bindings. The export tests read workbooks back with
# python3-openpyxl (.xlsx) and python3-xlrd (.xls); libgsf writes the .xls workbook's container.
# The tool bar's SVG icons need Qt's SVG icon engine (libqt6svg6). Several lanes: the station server
# (PostgreSQL 15 with pg_trgm) for the lanes' tests and scripts/lanes.sh, libpq for the lanes and the
# server command. Serial printers and the customer display go through Qt SerialPort; the tickets'
# QR codes are made by libqrencode and read back by the tests with zbar. The plate reader finds plates
# with OpenCV (core, imgproc); its generated training and test photos use the Chinese fonts listed.
# The web view: cpp-httplib, and for its browser tests Debian's Chromium driven by playwright-core
# from the npm registry (the machine's Node.js; Debian's when there is none). The fuzz targets
# (scripts/fuzz.sh) build with clang and its libFuzzer runtime.
set -euo pipefail
packages=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev
          libqt6svg6
          libqt6sql6-sqlite libsqlite3-dev sqlite3 libsodium-dev mdbtools-dev mdbtools libminizip-dev
          fonts-wqy-microhei gstreamer1.0-plugins-base gstreamer1.0-plugins-good poppler-utils unzip
          qt6-translations-l10n xvfb xauth xdotool x11-utils dbus-daemon dbus-bin at-spi2-core python3-pyatspi
          python3-openpyxl python3-xlrd libgsf-1-dev postgresql-15 postgresql-contrib libpq-dev util-linux
          qt6-serialport-dev libqrencode-dev libzbar-dev fonts-wqy-zenhei fonts-arphic-uming fonts-arphic-ukai
          fonts-droid-fallback
          libcpp-httplib-dev chromium openssl clang-14 libclang-rt-14-dev)
# The package test (packaging/tests/test_package.py) renders the installed man pages and checks the
# desktop entries.
packages+=(man-db desktop-file-utils)
norecommends=(libsane-dev sane-utils libopencv-core-dev libopencv-imgproc-dev)
missing=()
for p in "${packages[@]}" "${norecommends[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The web view's browser tests: playwright-core, pinned by its lock file, into the tests' folder.
browser_tests() {
    local dir
    dir="$(dirname "$0")/../src/web/tests/browser"
    [ -d "$dir/node_modules/playwright-core" ] && return 0
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}
if [ ${#missing[@]} -eq 0 ] && command -v node >/dev/null; then
    browser_tests
    exit 0
fi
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
command -v node >/dev/null || apt-get install -y -qq nodejs npm
browser_tests
exit 0

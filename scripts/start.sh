#!/usr/bin/env bash
# Installs what is missing, builds the station's programs (not the tests and benchmarks, which
# scripts/test.sh builds), lays out a fresh station folder in build/station and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)" --target wharftoll dbrestore wharftoll-newstation wharftoll-import station
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: the station program needs a desktop. Run this from a desktop session, or as"
    echo "  xvfb-run -a scripts/start.sh"
    echo "to start it on a virtual screen. The station folder is ready in build/station."
    exit 1
fi
exec build/station/wharftoll

#!/usr/bin/env bash
# Configures and builds into build/ (Release); the station folder is build/station.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"

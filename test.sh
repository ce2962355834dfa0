#!/usr/bin/env bash
# Installs what is missing, builds (Debug, warnings on) and runs every test.
# Arguments go to ctest (for example: ./test.sh -L profile).
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug
cmake --build build/debug -j"$jobs"
cd build/debug
ctest --output-on-failure -j"$jobs" "$@"

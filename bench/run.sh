#!/bin/bash
# Start-up, memory and build time of TORLEK.exe under Wine, against an empty
# window and Form1's controls with no logic (the floor), alternating, several
# rounds, medians; the 32-bit build, the one users get. Uses a Wine prefix of
# its own (build/bench32/wineprefix) and stops what it started.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wine_prefix.sh
rounds=${1:-15}
builds=${2:-10}

scripts/setup.sh
cmake -S . -B build/bench32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686-posix.cmake \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench32 -j"$(nproc)" --target TORLEK standin_solver bench_empty_window bench_floor_window startup_probe

use_wine_prefix "$root/build/bench32/wineprefix"
trap stop_wine_and_xvfb EXIT
wineserver -k 2>/dev/null || true  # left over from an earlier run that was cut off
start_xvfb
prepare_prefix "$WINEPREFIX" build/bench32/scratch-d
solver_name=$(fixed_path SOLVER_NAME)
install_standin "$WINEPREFIX" "build/bench32/standin/$solver_name"
start_wineserver

# The last program is the floor the first is compared with.
wine build/bench32/bench/startup_probe.exe "$rounds" "$builds" \
  build/bench32/ui/TORLEK.exe build/bench32/bench/bench_empty_window.exe build/bench32/bench/bench_floor_window.exe

#!/bin/bash
# Sets up what is missing, builds TORLEK and opens its window under Wine, in a
# Wine prefix of TORLEK's own that lasts between runs:
#   prefix   ~/.local/share/torlek/wineprefix
#   D: drive ~/TORLEK-D, holding the work folder (cmake/fixed_paths.txt)
# The stand-in solver goes to the solver's path unless a real solver is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wine_prefix.sh

scripts/setup.sh
# The 32-bit build: the one users are given.
cmake -S . -B build/app32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686-posix.cmake \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/app32 -j"$(nproc)" --target TORLEK standin_solver

use_wine_prefix "$HOME/.local/share/torlek/wineprefix"
d_drive=$HOME/TORLEK-D
work_folder=$(work_folder_in_prefix "$WINEPREFIX" "$d_drive")
solver_name=$(fixed_path SOLVER_NAME)
script_path=$(fixed_path SCRIPT_PATH)
script_name=$(fixed_path SCRIPT_NAME)
listing_name=$(fixed_path LISTING_NAME)
solver_program=$(solver_path_in_prefix "$WINEPREFIX")

prepare_prefix "$WINEPREFIX" "$d_drive"
install_standin "$WINEPREFIX" "build/app32/standin/$solver_name"

if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
  echo "No display: TORLEK runs on the virtual display $DISPLAY (take a look with: DISPLAY=$DISPLAY import -window root shot.png)."
fi

echo
echo "TORLEK is starting. Each click on 建模 writes the script and starts the solver:"
echo "  script:          $work_folder/$script_name   ($script_path)"
echo "  solver listing:  $work_folder/$listing_name"
echo "  solver program:  $solver_program"
echo
wine build/app32/ui/TORLEK.exe

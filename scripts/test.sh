#!/bin/bash
# Sets up what is missing, builds, and runs every test: the portable core
# natively under the address and undefined-behaviour sanitizers, the
# solver's threaded tests under the thread sanitizer, its fuzz
# targets for a bounded time, then the
# Windows build for 32-bit (the one users get) and for 64-bit, each under
# Wine in a prefix of the tests' own (build/winNN/wineprefix, D: =
# build/winNN/scratch-d), headless under Xvfb when there is no display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/wine_prefix.sh

scripts/setup.sh
jobs=$(nproc)

echo "== Code style (.clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

echo "== Native build of the portable core (sanitizers)"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs"

echo "== The solver's thread pool and threaded passes under the thread sanitizer"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/tsan -j"$jobs" --target solver_tests
# Without address randomisation: the sanitizer's fixed shadow mappings do
# not fit every kernel's randomised layout.
TSAN_OPTIONS="halt_on_error=1" setarch "$(uname -m)" -R build/tsan/tests/solver_tests \
  --gtest_filter='ParallelFor.*:GridMultigrid*:Grids/*:SmallGrid*:ElementRounds*:AfterTheSolve*:Run.*:WholeAnalysis*:VtuFile*:SvgPicture*:ResultFiles*'

echo "== Fuzzing the script reader and the number conversions (clang, libFuzzer, sanitizers)"
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORLEK_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs"
ctest --test-dir build/fuzz --output-on-failure

trap stop_wine_and_xvfb EXIT
start_xvfb

# windows_tests BITS TOOLCHAIN [CMAKE_ARGUMENTS...]: builds for Windows with
# TOOLCHAIN in build/winBITS and runs its tests under Wine in that build's own
# prefix.
windows_tests() {
  local bits=$1 toolchain=$2
  shift 2
  local build=build/win$bits
  echo "== Windows build, $bits-bit"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$build" -j"$jobs"

  echo "== Windows tests under Wine, $bits-bit"
  use_wine_prefix "$root/$build/wineprefix"
  export TORLEK_TEST_SCRATCH_DRIVE=1
  local scratch_d=$root/$build/scratch-d
  wineserver -k 2>/dev/null || true  # left over from an earlier run that was cut off
  rm -rf "$scratch_d"
  prepare_prefix "$WINEPREFIX" "$scratch_d"
  local solver_name
  solver_name=$(fixed_path SOLVER_NAME)
  install_standin "$WINEPREFIX" "$build/standin/$solver_name"
  start_wineserver
  no_crash_dialog
  # Under Wine on some machines a process now and then does not end: a test
  # that fails runs once more. A fault that shows every time still fails,
  # and the first run's output stays in the log.
  ctest --test-dir "$build" --output-on-failure --repeat until-pass:2
  wineserver -k 2>/dev/null || true
}

# The 32-bit build's set-up and zip take the 64-bit stand-in from the 64-bit
# build, which it builds that far.
windows_tests 32 cmake/mingw-w64-i686-posix.cmake -DTORLEK_WIN64_BUILD_DIR="$root/build/win64"
windows_tests 64 cmake/mingw-w64-x86_64-posix.cmake

echo "== Set-up program and portable zip under Wine, 32-bit"
installer/test_setup.sh build/win32

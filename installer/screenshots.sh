#!/bin/bash
# Screenshots of the set-up's pages under Wine, for a person to look at:
# the components (with and without a D: drive), the details list, the finish
# page, and the question asked while TORLEK runs, at the set-up and at the
# uninstaller. Uses the 32-bit build BUILD_DIR (built: installer/test_setup.sh
# builds it) and a prefix of its own there; writes OUT_DIR/setup-*.png.
#
# installer/screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:?usage: installer/screenshots.sh BUILD_DIR OUT_DIR}")
out=$(realpath -m "${2:?usage: installer/screenshots.sh BUILD_DIR OUT_DIR}")
cd "$root"
source scripts/wine_prefix.sh
setup_exe=$build/installer/TORLEK-1.0.0-setup.exe
helper=$build/installer/torlek_setup_test_helper.exe
work=$build/installer-screens
rm -rf "$work"
mkdir -p "$work" "$out"
use_wine_prefix "$work/prefix"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
trap stop_wine_and_xvfb EXIT
start_xvfb
WINEARCH=win64 wineboot -i >/dev/null 2>&1
wineserver -w

shot() { sleep 1.5; import -window root "$out/setup-$1.png"; }
press() { sleep 1; wine "$helper" press "$@" </dev/null >/dev/null 2>&1; }
answer() { wine "$helper" answer "$@" </dev/null >/dev/null 2>&1; }
next=1 cancel=2 retry=4

# Without D:: the components, the work folder's described as unavailable.
rm -f "$WINEPREFIX/dosdevices/d:"
wine "$setup_exe" </dev/null >/dev/null 2>&1 &
press 安装 "$next"
press 安装 0 1
shot components-no-d
press 安装 "$cancel"
answer 退出 6 || true  # MUI's "are you sure" (IDYES)
wineserver -w

# With D:: the components, the details list, the finish page.
mkdir -p "$work/d"
ln -s "$work/d" "$WINEPREFIX/dosdevices/d:"
wine "$setup_exe" </dev/null >/dev/null 2>&1 &
press 安装 "$next"
press 安装 0 1
shot components
press 安装 "$next"
press 安装 "$next"
sleep 8
shot details
press 安装 "$next"
shot finish
press 安装 "$next"
sleep 2
wineserver -k || true

# TORLEK running: the set-up's and the uninstaller's question.
torlek=$(ls "$WINEPREFIX"/drive_c/Program\ Files*/TORLEK/TORLEK.exe | head -1)
flag=$work/release
wine "$helper" hold "$(winepath -w "$torlek")" "$(winepath -w "$flag")" </dev/null >/dev/null 2>&1 &
while [ ! -e "$flag.held" ]; do sleep 0.2; done
wine "$setup_exe" </dev/null >/dev/null 2>&1 &
shot running
answer 正在运行 "$cancel"
wine "$(dirname "$torlek")/uninstall.exe" </dev/null >/dev/null 2>&1 &
sleep 3
shot uninstall-running
answer 正在运行 "$cancel"
touch "$flag"

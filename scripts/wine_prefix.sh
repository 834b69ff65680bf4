#!/bin/bash
# Shared by the run and test commands: a Wine prefix of TORLEK's own, with its
# D: drive pointed at a folder of ours and the stand-in solver at the solver's
# path. Source it; it defines functions only.

# use_wine_prefix PREFIX: Wine from here on runs in PREFIX, quietly, with
# neither Mono nor Gecko asked for, in Chinese (PRC): code page 936.
use_wine_prefix() {
  export WINEPREFIX=$1
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=-all
  export LC_ALL=zh_CN.UTF-8
}

# The file where TORLEK's fixed Windows paths and names are written once.
torlek_fixed_paths_file=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/fixed_paths.txt

# fixed_path NAME: the value NAME of cmake/fixed_paths.txt (everything after
# the first "=" of its line NAME=...), or one made from them as CMake makes it
# (cmake/fixed_paths.cmake): SCRIPT_PATH, SOLVER_PROGRAM, STANDIN_MARKER_NAME.
# Fails when there is no such value.
fixed_path() {
  local folder name line
  case $1 in
    SCRIPT_PATH | SOLVER_PROGRAM)
      if [ "$1" = SCRIPT_PATH ]; then
        folder=$(fixed_path WORK_FOLDER) && name=$(fixed_path SCRIPT_NAME) || return
      else
        folder=$(fixed_path SOLVER_FOLDER) && name=$(fixed_path SOLVER_NAME) || return
      fi
      printf '%s\\%s\n' "$folder" "$name"
      ;;
    STANDIN_MARKER_NAME)
      name=$(fixed_path SOLVER_NAME) && line=$(fixed_path STANDIN_MARKER_EXTENSION) || return
      printf '%s%s\n' "$name" "$line"
      ;;
    *)
      while IFS= read -r line || [ -n "$line" ]; do
        line=${line%$'\r'}
        if [ "${line%%=*}" = "$1" ] && [ "$line" != "$1" ]; then
          printf '%s\n' "${line#*=}"
          return
        fi
      done <"$torlek_fixed_paths_file"
      echo "fixed_path: $torlek_fixed_paths_file has no $1" >&2
      return 1
      ;;
  esac
}

# unix_path_in_prefix PREFIX D_FOLDER WINDOWS_PATH: where the full Windows
# path WINDOWS_PATH is here for Wine in PREFIX whose D: is the folder
# D_FOLDER: C: is PREFIX/drive_c, D: is D_FOLDER (PREFIX/dosdevices/d: when
# D_FOLDER is empty), another drive X: is PREFIX/dosdevices/x:; each "\"
# becomes "/".
unix_path_in_prefix() {
  local prefix=$1 d_folder=$2 path=$3 drive rest
  if [[ ! $path =~ ^([A-Za-z]):\\(.*)$ ]]; then
    echo "unix_path_in_prefix: '$path' is not a full Windows path (X:\\...)" >&2
    return 1
  fi
  drive=${BASH_REMATCH[1],,}
  rest=${BASH_REMATCH[2]//\\//}
  case $drive in
    c) drive=$prefix/drive_c ;;
    d) drive=${d_folder:-$prefix/dosdevices/d:} ;;
    *) drive=$prefix/dosdevices/$drive: ;;
  esac
  printf '%s\n' "$drive${rest:+/$rest}"
}

# solver_path_in_prefix PREFIX: where the solver's program is in PREFIX.
solver_path_in_prefix() {
  local program
  program=$(fixed_path SOLVER_PROGRAM) || return
  unix_path_in_prefix "$1" "" "$program"
}

# work_folder_in_prefix PREFIX D_FOLDER: where the work folder is for Wine in
# PREFIX whose D: is the folder D_FOLDER.
work_folder_in_prefix() {
  local folder
  folder=$(fixed_path WORK_FOLDER) || return
  unix_path_in_prefix "$1" "$2" "$folder"
}

# prepare_prefix PREFIX D_FOLDER: creates the prefix once, maps D:, and makes
# the work folder (the program itself never creates it).
prepare_prefix() {
  local prefix=$1 d_folder=$2 work_folder
  work_folder=$(work_folder_in_prefix "$prefix" "$d_folder") || return
  mkdir -p "$work_folder"
  if [ ! -f "$prefix/system.reg" ]; then
    echo "Creating the Wine prefix $prefix (once; about ten seconds)"
    mkdir -p "$prefix"
    WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
  elif grep -qx '#arch=win64' "$prefix/system.reg" && [ ! -e "$prefix/drive_c/windows/syswow64/kernel32.dll" ]; then
    # Made before 32-bit Wine was installed: give it the 32-bit system in place.
    echo "Updating the Wine prefix $prefix for 32-bit programs (once)"
    WINEPREFIX=$prefix wineboot -u >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w
  fi
  ln -sfn "$(realpath "$d_folder")" "$prefix/dosdevices/d:"
  set_console_settings "$prefix"
}

# The console of the prefix's programs (HKCU\Console), in place of the face
# Wine's console saves there on its first start (DejaVu Sans Mono, without
# Chinese glyphs):
#   FaceName   WenQuanYi Zen Hei Mono (fonts-wqy-zenhei): Chinese glyphs, and
#              its widest glyph barely wider than a Chinese character; Wine's
#              console gives every character one cell that wide in code
#              page 936, so a face with wider glyphs (WenQuanYi Micro Hei,
#              Noto Sans Mono CJK) spreads every line further apart
#   FontSize   16 pixels high, the width the face's own
#   FontWeight 400, regular
#   ScreenBufferSize, WindowSize  80 columns both, so that long lines wrap
#              rather than run off the right edge; 25 lines shown, 300 kept
console_face_name="WenQuanYi Zen Hei Mono"
console_font_height=16
console_font_weight=400
console_columns=80
console_window_lines=25
console_buffer_lines=300

# set_console_settings PREFIX: writes the console settings above into PREFIX,
# where its registry does not hold them already.
set_console_settings() {
  local prefix=$1 values value missing=
  values=("\"FaceName\"=\"$console_face_name\""
          "$(printf '"FontSize"=dword:%08x' $((console_font_height << 16)))"
          "$(printf '"FontWeight"=dword:%08x' "$console_font_weight")"
          "$(printf '"ScreenBufferSize"=dword:%08x' $(((console_buffer_lines << 16) | console_columns)))"
          "$(printf '"WindowSize"=dword:%08x' $(((console_window_lines << 16) | console_columns)))")
  local held
  held=$(awk '/^\[/ { in_console = ($1 == "[Console]") ; next } in_console' "$prefix/user.reg")
  for value in "${values[@]}"; do
    grep -qxF -- "$value" <<<"$held" || missing=yes
  done
  [ -n "$missing" ] || return 0
  # Written where the prefix's programs see it: C:\ of the prefix.
  local settings=$prefix/drive_c/torlek-console.reg
  printf '%s\n' REGEDIT4 '' '[HKEY_CURRENT_USER\Console]' "${values[@]}" >"$settings"
  WINEPREFIX=$prefix wine reg import 'C:\torlek-console.reg' </dev/null >/dev/null 2>&1
  # Saved to the prefix's files, and no wineserver left for the caller's.
  WINEPREFIX=$prefix wineserver -w
  rm -f "$settings"
}

# install_standin PREFIX STANDIN_EXE: puts the stand-in at the solver's path,
# unless a real solver is there. A marker beside it says the file is ours.
install_standin() {
  local prefix=$1 standin=$2
  local target marker marker_name
  target=$(solver_path_in_prefix "$prefix") && marker_name=$(fixed_path STANDIN_MARKER_NAME) || return
  marker="$(dirname "$target")/$marker_name"
  if [ -e "$target" ] && [ ! -e "$marker" ]; then
    echo "A solver is already installed at $target: leaving it in place."
    return
  fi
  mkdir -p "$(dirname "$target")"
  cp "$standin" "$target"
  touch "$marker"
}

# start_xvfb: starts a virtual display when there is none; sets DISPLAY and
# XVFB_PID (empty when a display was already there).
start_xvfb() {
  XVFB_PID=
  if [ -n "${DISPLAY:-}" ]; then return; fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
}

# start_wineserver: one wineserver for the whole run, rather than one started
# (and stopped) for every program. Wine's own background programs (services,
# the desktop) start with it, with no output of ours inherited: a test runner
# that reads a program's output would otherwise wait for them to end.
start_wineserver() {
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

# no_crash_dialog: a program of the prefix that crashes prints Wine's report
# of it and ends, rather than wait, behind a dialog nobody sees, for a click.
# Wants the wineserver running.
no_crash_dialog() {
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
}

# stop_wine_and_xvfb: ends every Wine program of the prefix and the virtual
# display start_xvfb started, if it did. For `trap ... EXIT`.
stop_wine_and_xvfb() {
  wineserver -k 2>/dev/null || true
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}

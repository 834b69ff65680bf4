#!/bin/bash
# Tests of the Windows set-up program and the portable zip made by the 32-bit
# build BUILD_DIR (configured here when it is not yet): silent installs,
# upgrade and uninstall under Wine, each case in a fresh prefix of its own
# under BUILD_DIR/installer-tests, headless under Xvfb when there is no
# display. Exits non-zero when a check fails.
#
# installer/test_setup.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:?usage: installer/test_setup.sh BUILD_DIR (the 32-bit build)}")
cd "$root"
source scripts/wine_prefix.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686-posix.cmake \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target torlek_setup torlek_zip torlek_click_build torlek_setup_test_helper

# The set-up's one version text: its file names, its version record, its key.
setup_version=1.0.0
setup_exe=$build/installer/TORLEK-$setup_version-setup.exe
portable_zip=$build/installer/TORLEK-$setup_version-win32.zip
click_build=$build/installer/torlek_click_build.exe
helper=$build/installer/torlek_setup_test_helper.exe
built_torlek=$build/ui/TORLEK.exe
# The fixed paths and names (cmake/fixed_paths.txt).
solver_name=$(fixed_path SOLVER_NAME)
marker_name=$(fixed_path STANDIN_MARKER_NAME)
script_name=$(fixed_path SCRIPT_NAME)
listing_name=$(fixed_path LISTING_NAME)
windows_work_folder=$(fixed_path WORK_FOLDER)
work_folder_name=${windows_work_folder##*\\}
windows_solver_folder=$(fixed_path SOLVER_FOLDER)
# The outermost of the solver's folders the set-up makes where none is: the
# one inside the first (C:\Program Files\ANSYS Inc, say).
IFS='\' read -r solver_drive solver_top solver_outermost _ <<<"$windows_solver_folder"
windows_solver_outermost="$solver_drive\\$solver_top\\$solver_outermost"

built_standin=$build/standin/$solver_name
# The 64-bit stand-in, from the 64-bit build the 32-bit one takes it from.
built_standin64=$(sed -n 's/^TORLEK_WIN64_BUILD_DIR:PATH=//p' "$build/CMakeCache.txt")/standin/$solver_name
built_marker=$build/installer/$marker_name
uninstaller_name=uninstall.exe
uninstall_worker_name=uninstall-worker.exe

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TORLEK'
start_menu="drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
start_menu_shortcut="$start_menu/TORLEK.lnk"
work_folder_shortcut="$start_menu/TORLEK 工作文件夹.lnk"
result_files=("$script_name" "$listing_name" file.vtu file.svg)

tests_dir=$build/installer-tests
rm -rf "$tests_dir"
mkdir -p "$tests_dir"

failures=0
check() {  # check DESCRIPTION COMMAND...: runs COMMAND; a failure is counted
  local description=$1
  shift
  if "$@"; then
    echo "  ok   $description"
  else
    echo "  FAIL $description"
    failures=$((failures + 1))
  fi
}

prefixes_used=()
stop_everything() {
  local prefix
  for prefix in "${prefixes_used[@]}"; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}
trap stop_everything EXIT
start_xvfb

# make_template WINEARCH: a freshly booted prefix, copied for each case.
make_template() {
  local arch=$1 template=$tests_dir/template-$1
  echo "Creating a $arch Wine prefix for the cases (about ten seconds)" >&2
  mkdir -p "$template"
  WINEARCH=$arch WINEPREFIX=$template wineboot -i >/dev/null 2>&1
  WINEPREFIX=$template wineserver -w
  echo "$template"
}

# new_case NAME TEMPLATE WITH_D: Wine runs from here on in a copy of
# TEMPLATE; its D: is the folder $case_d when WITH_D is "with-d", else none.
new_case() {
  local name=$1 template=$2 with_d=$3
  echo "== $name"
  case_dir=$tests_dir/$name
  mkdir -p "$case_dir"
  cp -a "$template" "$case_dir/prefix"
  use_wine_prefix "$case_dir/prefix"
  # No menu entries in this machine's own desktop for the test's shortcuts.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
  prefixes_used+=("$WINEPREFIX")
  case_d=$case_dir/d
  rm -f "$WINEPREFIX/dosdevices/d:" "$WINEPREFIX/dosdevices/d::"
  if [ "$with_d" = with-d ]; then
    mkdir -p "$case_d"
    ln -s "$case_d" "$WINEPREFIX/dosdevices/d:"
  fi
  solver=$(solver_path_in_prefix "$WINEPREFIX")
  marker=$(dirname "$solver")/$marker_name
  solver_outermost=$(unix_path_in_prefix "$WINEPREFIX" "$case_d" "$windows_solver_outermost")
  work_folder=$(work_folder_in_prefix "$WINEPREFIX" "$case_d")
}

# wait_for_wine: waits for every program of the prefix to end, but for the
# one hold (below) keeps running.
wait_for_wine() {
  if [ -z "${hold_pid:-}" ]; then wineserver -w; fi
}

# install [ARGUMENTS...]: a silent run of the set-up; sets install_status.
install() {
  install_status=0
  wine "$setup_exe" /S "$@" </dev/null >/dev/null 2>&1 || install_status=$?
  wait_for_wine
}

# reg_value NAME: the value NAME of the set-up's uninstall key (32-bit view).
reg_value() {
  wine reg query "$uninstall_key" /v "$1" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 \{1,\}REG_[A-Z_]* \{1,\}//p"
}

uninstall_key_exists() { wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; }

# uninstall: what an administrator runs, the key's QuietUninstallString;
# true when it exits 0. Nothing is waited for after it: what it removed is
# gone when it returns.
uninstall() {
  local command
  command=$(reg_value QuietUninstallString)
  [ -n "$command" ] || { echo "  no QuietUninstallString"; return 1; }
  # As Windows runs it: the quoted program, then its arguments.
  local program=${command#\"}
  program=${program%%\"*}
  uninstall_status=0
  wine "$program" ${command##*\" } </dev/null >/dev/null 2>&1 || uninstall_status=$?
  equals "$uninstall_status" 0
}

same_file() { cmp -s "$1" "$2"; }
# pe_machine FILE: the machine its PE header names, 14c (x86) or 8664 (x64).
pe_machine() {
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
at = struct.unpack_from("<I", data, 0x3c)[0]
print("%x" % struct.unpack_from("<H", data, at + 4)[0])' "$1"
}
# fingerprint FILE: what the set-up records of the stand-in it installed
# (StandinFingerprint): size, then the last write time's two halves as
# signed 32-bit numbers, as Windows gives them.
fingerprint() {
  python3 -c 'import os, sys
info = os.stat(sys.argv[1])
time = info.st_mtime_ns // 100 + 116444736000000000
signed = lambda half: half - (1 << 32) if half >= 1 << 31 else half
print("%d:%d:%d" % (info.st_size, signed(time >> 32), signed(time & 0xFFFFFFFF)))' "$1"
}
missing() { [ ! -e "$1" ]; }
equals() { [ "$1" = "$2" ] || { echo "    '$1' is not '$2'"; return 1; }; }
listing_from_standin() {
  grep -q "TORLEK stand-in solver" "$work_folder/$listing_name" && ! grep -q "ERROR" "$work_folder/$listing_name"
}
all_result_files_in_work_folder() {
  local file
  for file in "${result_files[@]}"; do [ -s "$work_folder/$file" ] || { echo "    no $file"; return 1; }; done
}
shortcut_targets() { grep -qaF "$1" "$WINEPREFIX/$start_menu_shortcut"; }
no_work_folder_anywhere() {
  [ -z "$(find "$case_dir" -name "$work_folder_name" -print -quit)" ]
}

# shortcut_is LNK TARGET START_FOLDER: the shortcut LNK (in the prefix) opens
# the Windows path TARGET, started in START_FOLDER, as IShellLink reads it.
shortcut_is() {
  local read
  read=$(wine "$helper" shortcut "$(winepath -w "$WINEPREFIX/$1" 2>/dev/null)" </dev/null 2>/dev/null | tr -d '\r')
  equals "$read" "$2"$'\n'"$3"
}
# The size, in KiB rounded up, of the files given.
size_in_kib() { echo $((($(cat "$@" | wc -c) + 1023) / 1024)); }
# EstimatedSize is every installed file's: the program's folder's, the
# shortcuts', and the stand-in with its marker when it was installed.
estimated_size_counts() {  # estimated_size_counts FILE...
  equals "$(($(reg_value EstimatedSize)))" "$(size_in_kib "$@")"
}
# The set-up's own version record's texts.
setup_version_texts() {
  python3 -c 'import re, sys
data = open(sys.argv[1], "rb").read()
for key in ("FileVersion", "ProductVersion"):
    at = data.index((key + "\0").encode("utf-16-le"))
    after = data[at + 2 * len(key) + 2:]
    after = after[(len(after) - len(after.lstrip(b"\0"))) // 2 * 2:]
    print(key, after[:after.index(b"\0\0\0")+1].decode("utf-16-le"))' "$setup_exe"
}
check_installed_program() {  # check_installed_program UNIX_FOLDER WINDOWS_FOLDER
  local folder=$1 windows_folder=$2
  check "set-up exits 0" equals "$install_status" 0
  check "TORLEK.exe installed in $windows_folder" same_file "$built_torlek" "$folder/TORLEK.exe"
  check "Start-menu shortcut TORLEK to it" shortcut_targets "$windows_folder\\TORLEK.exe"
  check "  started in the work folder" \
    shortcut_is "$start_menu_shortcut" "$windows_folder\\TORLEK.exe" "$windows_work_folder"
  check "DisplayName" equals "$(reg_value DisplayName)" TORLEK
  check "DisplayVersion" equals "$(reg_value DisplayVersion)" "$setup_version"
  check "Publisher" equals "$(reg_value Publisher)" TORLEK
  check "DisplayIcon" equals "$(reg_value DisplayIcon)" "$windows_folder\\TORLEK.exe,0"
  check "UninstallString" equals "$(reg_value UninstallString)" "\"$windows_folder\\uninstall.exe\""
  check "QuietUninstallString" equals "$(reg_value QuietUninstallString)" "\"$windows_folder\\uninstall.exe\" /S"
  check "EstimatedSize in KiB, at least TORLEK.exe's" \
    test "$(($(reg_value EstimatedSize)))" -ge "$(($(stat -c %s "$built_torlek") / 1024))"
}

win64_template=$(make_template win64)
program_folder_64=drive_c/"Program Files (x86)"/TORLEK
windows_program_folder_64='C:\Program Files (x86)\TORLEK'

new_case no-solver "$win64_template" with-d
install
check_installed_program "$WINEPREFIX/$program_folder_64" "$windows_program_folder_64"
check "work folder created on D:" test -d "$work_folder"
check "Start-menu shortcut TORLEK 工作文件夹 opens it" shortcut_is "$work_folder_shortcut" "$windows_work_folder" "$windows_work_folder"
check "EstimatedSize counts TORLEK's files, the shortcuts, the stand-in and its marker" \
  estimated_size_counts "$WINEPREFIX/$program_folder_64"/* "$WINEPREFIX/$start_menu"/TORLEK*.lnk "$solver" "$marker"
check "the 64-bit stand-in for 64-bit Windows (x86-64) at the solver's path" \
  eval 'same_file "$built_standin64" "$solver" && equals "$(pe_machine "$solver")" 8664'
check "  and its copy beside TORLEK.exe" same_file "$built_standin64" "$WINEPREFIX/$program_folder_64/$solver_name"
check "  the fingerprint recorded is the one the tests compute" \
  equals "$(reg_value TorlekStandinFingerprint)" "$(fingerprint "$solver")"
check "marker beside it" same_file "$built_marker" "$marker"
click_build_in_work_folder() {
  (cd "$work_folder" && wine "$click_build" "$windows_program_folder_64\\TORLEK.exe" </dev/null >/dev/null 2>&1)
}
check "installed TORLEK starts from the work folder and builds" click_build_in_work_folder
check "installed TORLEK builds: script, listing and results in the work folder" all_result_files_in_work_folder
check "the listing is the stand-in's" listing_from_standin
echo "user's own notes" >"$WINEPREFIX/$program_folder_64/notes.txt"
install
check "second run upgrades in place" equals "$(reg_value InstallLocation)" "$windows_program_folder_64"
check "  and exits 0" equals "$install_status" 0
check "  and keeps the stand-in" same_file "$built_standin64" "$solver"
check "silent uninstall (QuietUninstallString) exits 0" uninstall
check "uninstall: TORLEK.exe gone" missing "$WINEPREFIX/$program_folder_64/TORLEK.exe"
check "uninstall: uninstaller and its launcher gone" eval \
  'missing "$WINEPREFIX/$program_folder_64/$uninstaller_name" && missing "$WINEPREFIX/$program_folder_64/$uninstall_worker_name"'
check "uninstall: the user's file keeps the install folder" test -f "$WINEPREFIX/$program_folder_64/notes.txt"
check "uninstall: shortcut gone" missing "$WINEPREFIX/$start_menu_shortcut"
check "uninstall: work folder's shortcut gone" missing "$WINEPREFIX/$work_folder_shortcut"
check "uninstall: the copy of the stand-in gone" missing "$WINEPREFIX/$program_folder_64/$solver_name"
check "uninstall: key gone" eval '! uninstall_key_exists'
check "uninstall: stand-in gone" missing "$solver"
check "uninstall: marker gone" missing "$marker"
check "uninstall: the solver's folders it created gone" missing "$solver_outermost"
check "uninstall: script, listing and results kept" all_result_files_in_work_folder

new_case real-solver "$win64_template" with-d
mkdir -p "$(dirname "$solver")" "$work_folder"
head -c 65536 /dev/urandom >"$solver"
cp "$solver" "$case_dir/real-solver-before"
echo "a user's script" >"$work_folder/$script_name"
install
check "set-up exits 0" equals "$install_status" 0
check "real solver byte for byte the same" same_file "$case_dir/real-solver-before" "$solver"
check "no marker beside it" missing "$marker"
check "EstimatedSize counts TORLEK's files and the shortcuts, not the real solver" \
  estimated_size_counts "$WINEPREFIX/$program_folder_64"/* "$WINEPREFIX/$start_menu"/TORLEK*.lnk
check "the work folder already there gets its Start-menu shortcut" \
  shortcut_is "$work_folder_shortcut" "$windows_work_folder" "$windows_work_folder"
check "silent uninstall (QuietUninstallString) exits 0" uninstall
check "uninstall: real solver byte for byte the same" same_file "$case_dir/real-solver-before" "$solver"
check "uninstall: the work folder it did not create kept, with its file" test -s "$work_folder/$script_name"
check "uninstall: empty install folder removed" missing "$WINEPREFIX/$program_folder_64"

new_case no-d-drive "$win64_template" without-d
install '/D=C:\Tools\TORLEK'
check "set-up exits 0" equals "$install_status" 0
check "TORLEK.exe installed in the folder /D= gave" same_file "$built_torlek" "$WINEPREFIX/drive_c/Tools/TORLEK/TORLEK.exe"
check "  and registered there" equals "$(reg_value InstallLocation)" 'C:\Tools\TORLEK'
install
check "second run, without /D=, upgrades that folder" equals "$(reg_value InstallLocation)" 'C:\Tools\TORLEK'
check "  and installs nothing into the default folder" missing "$WINEPREFIX/$program_folder_64"
check "no work folder made anywhere" no_work_folder_anywhere
check "  nor its Start-menu shortcut" missing "$WINEPREFIX/$work_folder_shortcut"
check "the program's shortcut still starts in the work folder" \
  shortcut_is "$start_menu_shortcut" 'C:\Tools\TORLEK\TORLEK.exe' "$windows_work_folder"

new_case unwritable-folder "$win64_template" with-d
# A file where the install folder would go; a folder where TORLEK.exe would go.
# (Folders without blanks: wine would quote the argument, and NSIS takes /D= unquoted only.)
echo "a file" >"$WINEPREFIX/drive_c/blocked"
mkdir -p "$WINEPREFIX/drive_c/busy/TORLEK.exe"
for folder in 'C:\blocked' 'C:\blocked\TORLEK' 'C:\busy'; do
  install "/D=$folder"
  check "set-up into $folder exits non-zero" test "$install_status" -ne 0
  check "  and registers nothing" eval '! uninstall_key_exists'
done

# hold PROGRAM: PROGRAM (a Unix path in the prefix) runs, TORLEK.exe with its
# window, another program suspended, until release; its file stays held.
hold() {
  hold_flag=$case_dir/release-$RANDOM
  wine "$helper" hold "$(winepath -w "$1" 2>/dev/null)" "$(winepath -w "$hold_flag" 2>/dev/null)" \
    </dev/null >/dev/null 2>&1 &
  hold_pid=$!
  while [ ! -e "$hold_flag.held" ] && kill -0 "$hold_pid" 2>/dev/null; do sleep 0.2; done
}
release() {
  touch "$hold_flag"
  wait "$hold_pid" || true
  hold_pid=
}
# answer TEXT BUTTON_ID: answers the message box holding TEXT; its text and
# its buttons' texts in $answered.
answer() {
  answered=$(wine "$helper" answer "$1" "$2" </dev/null 2>/dev/null | tr -d '\r') || return 1
}
button_id_retry=4
button_id_cancel=2
# The buttons are the Chinese ones, and no text names an English one.
answered_in_chinese() {
  grep -qx '重试(&R)\|重试' <<<"$answered" && grep -qx '取消' <<<"$answered" &&
    ! grep -qiE 'retry|cancel|\[' <<<"$answered" || { echo "    answered: $answered"; return 1; }
}
# finish PID: PID's exit status, the program ended first when a question
# it should have asked was not answered and it waits on a page.
finish() {
  local waited=0
  while kill -0 "$1" 2>/dev/null && [ "$waited" -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  kill "$1" 2>/dev/null || true
  wait "$1"
}
answered_names() { grep -qF "$1" <<<"$answered" || { echo "    '$answered' lacks '$1'"; return 1; }; }
# run_uninstaller [ARGUMENTS...]: "...\uninstall.exe" ARGUMENTS, as README.md
# writes it; sets uninstall_status.
run_uninstaller() {
  uninstall_status=0
  wine "$tools_folder/$uninstaller_name" "$@" </dev/null >/dev/null 2>&1 || uninstall_status=$?
}
state_of_install() {  # what a run that changes nothing leaves as it is
  (cd "$WINEPREFIX" && find drive_c/Tools "$start_menu" "${solver#"$WINEPREFIX"/}" "${marker#"$WINEPREFIX"/}" \
    -type f -printf '%p %s %T@\n' 2>/dev/null | sort
   wine reg query "$uninstall_key" /reg:32 2>/dev/null | tr -d '\r')
}
unchanged_since() { [ "$(state_of_install)" = "$(cat "$1")" ] || { echo "    the install changed"; return 1; }; }

new_case torlek-running "$win64_template" with-d
tools_folder=$WINEPREFIX/drive_c/Tools/TORLEK
install '/D=C:\Tools\TORLEK'
check "set-up exits 0" equals "$install_status" 0
state_of_install >"$case_dir/installed"
hold "$tools_folder/TORLEK.exe"
install '/D=C:\Tools\TORLEK'
check "silent upgrade with TORLEK running exits 2" equals "$install_status" 2
check "  having changed nothing" unchanged_since "$case_dir/installed"
run_uninstaller /S
check "silent uninstall with TORLEK running exits 2" equals "$uninstall_status" 2
check "  having changed nothing: TORLEK.exe, its shortcuts and its entry kept" unchanged_since "$case_dir/installed"

wine "$setup_exe" '/D=C:\Tools\TORLEK' </dev/null >/dev/null 2>&1 &
setup_pid=$!
check "upgrade with TORLEK running asks to close it" answer "正在运行" "$button_id_retry"
check "  naming TORLEK.exe's path" answered_names 'C:\Tools\TORLEK\TORLEK.exe'
check "  with 重试 and 取消, no English names" answered_in_chinese
check "  重试 with TORLEK still running asks again" answer "正在运行" "$button_id_cancel"
setup_status=0
finish "$setup_pid" || setup_status=$?
check "  取消 exits 2" equals "$setup_status" 2
check "  having changed nothing" unchanged_since "$case_dir/installed"

wine "$tools_folder/$uninstaller_name" </dev/null >/dev/null 2>&1 &
uninstaller_pid=$!
check "uninstall with TORLEK running asks to close it" answer "正在运行" "$button_id_cancel"
check "  with 重试 and 取消, no English names" answered_in_chinese
uninstall_status=0
finish "$uninstaller_pid" || uninstall_status=$?
check "  取消 exits 2" equals "$uninstall_status" 2
check "  having changed nothing" unchanged_since "$case_dir/installed"
release
install '/D=C:\Tools\TORLEK'
check "TORLEK closed, the upgrade exits 0" equals "$install_status" 0
run_uninstaller /S
check "TORLEK closed, the silent uninstall exits 0" equals "$uninstall_status" 0
check "  having removed TORLEK.exe, the uninstaller and the entry when it returns" \
  eval 'missing "$tools_folder/TORLEK.exe" && missing "$tools_folder/$uninstaller_name" && ! uninstall_key_exists'

new_case standin-running "$win64_template" with-d
tools_folder=$WINEPREFIX/drive_c/Tools/TORLEK
install '/D=C:\Tools\TORLEK'
check "set-up exits 0" equals "$install_status" 0
state_of_install >"$case_dir/installed"
hold "$solver"
install '/D=C:\Tools\TORLEK'
check "silent upgrade with the stand-in running exits 2" equals "$install_status" 2
check "  having changed nothing" unchanged_since "$case_dir/installed"
run_uninstaller /S
check "silent uninstall with the stand-in running exits 2" equals "$uninstall_status" 2
check "  having changed nothing" unchanged_since "$case_dir/installed"
wine "$tools_folder/$uninstaller_name" </dev/null >/dev/null 2>&1 &
uninstaller_pid=$!
check "uninstall with the stand-in running asks to close it" answer "替代求解器正在运行" "$button_id_cancel"
check "  naming its path" answered_names "$(fixed_path SOLVER_PROGRAM)"
uninstall_status=0
finish "$uninstaller_pid" || uninstall_status=$?
check "  取消 exits 2" equals "$uninstall_status" 2
release
run_uninstaller /S
check "the stand-in ended, the uninstall exits 0 and removes it" \
  eval '[ "$uninstall_status" = 0 ] && missing "$solver" && ! uninstall_key_exists'

new_case standin-replaced "$win64_template" with-d
install
check "set-up exits 0" equals "$install_status" 0
# Other bytes of the same size and time: only a comparison of the bytes tells.
head -c "$(stat -c %s "$solver")" /dev/urandom >"$case_dir/other-solver"
touch -r "$solver" "$case_dir/other-solver"
cp -p "$case_dir/other-solver" "$solver"
check "silent uninstall (QuietUninstallString) exits 0" uninstall
check "uninstall: a solver put over the stand-in kept byte for byte, marker left or not" \
  same_file "$case_dir/other-solver" "$solver"
check "uninstall: key gone" eval '! uninstall_key_exists'

new_case solver-over-standin "$win64_template" with-d
install
check "set-up exits 0" equals "$install_status" 0
# A solver installed over the stand-in, beside the marker it leaves there.
head -c 65536 /dev/urandom >"$solver"
cp "$solver" "$case_dir/real-solver-before"
install
check "a second run exits 0" equals "$install_status" 0
check "  leaves the solver put over the stand-in byte for byte" same_file "$case_dir/real-solver-before" "$solver"
check "  and its EstimatedSize counts TORLEK's files and the shortcuts, not that solver" \
  estimated_size_counts "$WINEPREFIX/$program_folder_64"/* "$WINEPREFIX/$start_menu"/TORLEK*.lnk

new_case standin32-upgraded "$win64_template" with-d
install
check "set-up exits 0" equals "$install_status" 0
# As a set-up that installed the 32-bit stand-in on 64-bit Windows left it.
cp "$built_standin" "$solver"
cp "$built_standin" "$WINEPREFIX/$program_folder_64/$solver_name"
wine reg add "$uninstall_key" /v TorlekStandinFingerprint /t REG_SZ /d "$(fingerprint "$solver")" /f /reg:32 \
  >/dev/null 2>&1
install
check "an upgrade over our 32-bit stand-in exits 0" equals "$install_status" 0
check "  and replaces it with the 64-bit one" same_file "$built_standin64" "$solver"
check "  and its copy beside TORLEK.exe" same_file "$built_standin64" "$WINEPREFIX/$program_folder_64/$solver_name"
check "  and records the 64-bit one's fingerprint" equals "$(reg_value TorlekStandinFingerprint)" "$(fingerprint "$solver")"
check "silent uninstall (QuietUninstallString) exits 0" uninstall
check "uninstall: the 64-bit stand-in gone" missing "$solver"

new_case finish-page "$win64_template" with-d
wine "$setup_exe" </dev/null >/dev/null 2>&1 &
setup_pid=$!
next_page() { wine "$helper" next "安装" </dev/null >/dev/null 2>&1; }
# Welcome, components, folder (安装), details, finish (完成, 运行 TORLEK ticked).
check "the set-up's pages lead to its finish page, whose button closes it" \
  eval 'next_page && next_page && next_page && next_page && next_page'
setup_status=0
finish "$setup_pid" || setup_status=$?
check "  and it exits 0" equals "$setup_status" 0
check "its 运行 TORLEK starts TORLEK in the work folder" \
  equals "$(wine "$helper" folder TORLEK.exe </dev/null 2>/dev/null | tr -d '\r')" "$windows_work_folder"
wineserver -k 2>/dev/null || true  # TORLEK, started by the set-up

win32_template=$(make_template win32)
new_case win32-no-solver "$win32_template" with-d
install
check_installed_program "$WINEPREFIX/drive_c/Program Files/TORLEK" 'C:\Program Files\TORLEK'
check "the 32-bit stand-in for 32-bit Windows (x86) at the solver's path" \
  eval 'same_file "$built_standin" "$solver" && equals "$(pe_machine "$solver")" 14c'
check "  and its copy beside TORLEK.exe" same_file "$built_standin" "$WINEPREFIX/drive_c/Program Files/TORLEK/$solver_name"
check "silent uninstall (QuietUninstallString) exits 0" uninstall
check "uninstall: the 32-bit stand-in and TORLEK.exe gone" \
  eval 'missing "$solver" && missing "$WINEPREFIX/drive_c/Program Files/TORLEK/TORLEK.exe"'

echo "== set-up's version texts"
check "the set-up's version record says $setup_version" \
  equals "$(setup_version_texts)" "FileVersion $setup_version"$'\n'"ProductVersion $setup_version"
check "the set-up's file is named with it" test -f "$build/installer/TORLEK-$setup_version-setup.exe"

echo "== portable zip"
zip_names() { python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"; }
zip_member_is() {  # zip_member_is NAME FILE: the member NAME holds FILE's bytes
  python3 -c 'import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]) != open(sys.argv[3], "rb").read())' "$portable_zip" "$1" "$2"
}
readme_names_every_place() {
  python3 -c 'import sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read("README.txt").decode("utf-8-sig")
places = ["TORLEK.exe", "工作文件夹", "替代求解器", "64 位 Windows", "32 位 Windows"] + sys.argv[2:]
missing = [place for place in places if place not in text]
print("    README.txt lacks: %s" % missing if missing else "", end="")
sys.exit(bool(missing))' "$portable_zip" "$windows_work_folder" "$windows_solver_folder" "$marker_name" \
    standin-64bit standin-32bit
}
# Each stand-in with its marker in the folder of its Windows.
zip_members=$(printf '%s\n' README.txt TORLEK.exe standin-32bit/ standin-64bit/ \
  {standin-32bit,standin-64bit}/{"$solver_name","$marker_name"} | LC_ALL=C sort | paste -sd ' ')
check "holds TORLEK.exe, README.txt and each stand-in with its marker in a folder of its own" \
  equals "$(zip_names "$portable_zip")" "$zip_members"
check "TORLEK.exe is the build's" zip_member_is TORLEK.exe "$built_torlek"
check "standin-32bit/$solver_name is the 32-bit stand-in" zip_member_is "standin-32bit/$solver_name" "$built_standin"
check "standin-64bit/$solver_name is the 64-bit stand-in" zip_member_is "standin-64bit/$solver_name" "$built_standin64"
check "the markers are the set-up's" \
  eval 'zip_member_is "standin-32bit/$marker_name" "$built_marker" && zip_member_is "standin-64bit/$marker_name" "$built_marker"'
check "README.txt (Chinese) says where each goes, and which stand-in on which Windows" readme_names_every_place

if [ "$failures" -gt 0 ]; then
  echo "Set-up tests: $failures check(s) failed"
  exit 1
fi
echo "Set-up tests: all checks passed"

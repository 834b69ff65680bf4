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
cmake --build "$build" -j"$(nproc)" --target torlek_setup torlek_zip torlek_click_build

setup_exe=$build/installer/TORLEK-1.0.0-setup.exe
portable_zip=$build/installer/TORLEK-1.0.0-win32.zip
click_build=$build/installer/torlek_click_build.exe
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
built_marker=$build/installer/$marker_name

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TORLEK'
start_menu_shortcut="drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TORLEK.lnk"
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

# install [ARGUMENTS...]: a silent run of the set-up; sets install_status.
install() {
  install_status=0
  wine "$setup_exe" /S "$@" </dev/null >/dev/null 2>&1 || install_status=$?
  wineserver -w
}

# reg_value NAME: the value NAME of the set-up's uninstall key (32-bit view).
reg_value() {
  wine reg query "$uninstall_key" /v "$1" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 \{1,\}REG_[A-Z_]* \{1,\}//p"
}

uninstall_key_exists() { wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1; }

# uninstall: what an administrator runs, the key's QuietUninstallString.
uninstall() {
  local command
  command=$(reg_value QuietUninstallString)
  [ -n "$command" ] || { echo "  no QuietUninstallString"; return 1; }
  # As Windows runs it: the quoted program, then its arguments.
  local program=${command#\"}
  program=${program%%\"*}
  wine "$program" ${command##*\" } </dev/null >/dev/null 2>&1
  wineserver -w  # the uninstaller runs on from a copy of itself and returns at once
}

same_file() { cmp -s "$1" "$2"; }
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

check_installed_program() {  # check_installed_program UNIX_FOLDER WINDOWS_FOLDER
  local folder=$1 windows_folder=$2
  check "set-up exits 0" equals "$install_status" 0
  check "TORLEK.exe installed in $windows_folder" same_file "$built_torlek" "$folder/TORLEK.exe"
  check "Start-menu shortcut TORLEK to it" shortcut_targets "$windows_folder\\TORLEK.exe"
  check "DisplayName" equals "$(reg_value DisplayName)" TORLEK
  check "DisplayVersion" equals "$(reg_value DisplayVersion)" 1.00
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
check "stand-in at the solver's path" same_file "$built_standin" "$solver"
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
check "  and keeps the stand-in" same_file "$built_standin" "$solver"
check "silent uninstall (QuietUninstallString) starts" uninstall
check "uninstall: TORLEK.exe gone" missing "$WINEPREFIX/$program_folder_64/TORLEK.exe"
check "uninstall: uninstaller gone" missing "$WINEPREFIX/$program_folder_64/uninstall.exe"
check "uninstall: the user's file keeps the install folder" test -f "$WINEPREFIX/$program_folder_64/notes.txt"
check "uninstall: shortcut gone" missing "$WINEPREFIX/$start_menu_shortcut"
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
check "silent uninstall (QuietUninstallString) starts" uninstall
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

win32_template=$(make_template win32)
new_case win32-no-solver "$win32_template" with-d
install
check_installed_program "$WINEPREFIX/drive_c/Program Files/TORLEK" 'C:\Program Files\TORLEK'
check "stand-in at the solver's path" same_file "$built_standin" "$solver"

echo "== portable zip"
zip_names() { python3 -c 'import sys, zipfile; print(" ".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"; }
zip_member_is() {  # zip_member_is NAME FILE: the member NAME holds FILE's bytes
  python3 -c 'import sys, zipfile
sys.exit(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]) != open(sys.argv[3], "rb").read())' "$portable_zip" "$1" "$2"
}
readme_names_every_place() {
  python3 -c 'import sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read("README.txt").decode("utf-8-sig")
places = ["TORLEK.exe", "工作文件夹", "替代求解器"] + sys.argv[2:]
missing = [place for place in places if place not in text]
print("    README.txt lacks: %s" % missing if missing else "", end="")
sys.exit(bool(missing))' "$portable_zip" "$windows_work_folder" "$windows_solver_folder" "$marker_name"
}
zip_members=$(printf '%s\n' README.txt TORLEK.exe "$solver_name" "$marker_name" | LC_ALL=C sort | paste -sd ' ')
check "holds TORLEK.exe, the stand-in, its marker and README.txt" \
  equals "$(zip_names "$portable_zip")" "$zip_members"
check "TORLEK.exe is the build's" zip_member_is TORLEK.exe "$built_torlek"
check "$solver_name is the stand-in" zip_member_is "$solver_name" "$built_standin"
check "the marker is the set-up's" zip_member_is "$marker_name" "$built_marker"
check "README.txt (Chinese) says where each goes" readme_names_every_place

if [ "$failures" -gt 0 ]; then
  echo "Set-up tests: $failures check(s) failed"
  exit 1
fi
echo "Set-up tests: all checks passed"

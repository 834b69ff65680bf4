#!/bin/bash
# ctest's emulator for the Windows test programs: runs PROGRAM ARGS... under
# Wine and passes on its output and exit status.
#
# The output goes to files of this run's own first. A Wine process started
# on the way (a service, the desktop) inherits the Unix ends of the
# program's standard handles, and a pipe it held would keep ctest waiting
# long after the program ended.
#
# Listing a program's tests (--gtest_list_tests) is bounded and tried again:
# under Wine on a busy machine a process now and then stays on after its
# last line, and a listing loses nothing by starting over.
set -uo pipefail

listing_seconds=60
listing_attempts=3

output=$(mktemp) && errors=$(mktemp) || exit 1
trap 'rm -f "$output" "$errors"' EXIT

attempts=1
bound=()
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then
    attempts=$listing_attempts
    bound=(timeout --kill-after=5 "$listing_seconds")
  fi
done

for ((attempt = 1; ; attempt++)); do
  "${bound[@]}" wine "$@" >"$output" 2>"$errors"
  status=$?
  # timeout's own statuses: the bound passed (124), or it took a kill (137)
  if { [ "$status" -ne 124 ] && [ "$status" -ne 137 ]; } || [ "$attempt" -ge "$attempts" ]; then break; fi
  echo "wine_test_program: $1 did not end within $listing_seconds s; listing again" >&2
done

cat "$output"
cat "$errors" >&2
exit "$status"

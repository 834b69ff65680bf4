#!/bin/bash
# ctest's emulator for the Windows test programs: runs PROGRAM ARGS... under
# Wine and passes on its output and exit status.
#
# The output goes to files of this run's own, and on from there. A Wine
# process started on the way (a service, the desktop) inherits the Unix ends
# of the program's standard handles, and a pipe it held would keep ctest
# waiting long after the program ended.
#
# A test run's output is passed on as it comes, so that a run ctest stops at
# its time limit still shows how far it got. Listing a program's tests
# (--gtest_list_tests) is passed on at its end, bounded and tried again when
# it fails: under Wine on a busy machine a process now and then stays on
# after its last line, and a listing loses nothing by starting over.
set -uo pipefail

listing_seconds=60
listing_attempts=3
# How often the passing on looks whether the program has ended.
follow_seconds=0.02

output=$(mktemp) && errors=$(mktemp) || exit 1
trap 'rm -f "$output" "$errors"' EXIT

listing=false
for argument in "$@"; do
  if [ "$argument" = --gtest_list_tests ]; then listing=true; fi
done

if ! $listing; then
  # stdin stays the program's: a command put in the background would get
  # /dev/null.
  wine "$@" <&0 >"$output" 2>"$errors" &
  program=$!
  tail -n +1 -s "$follow_seconds" -f --pid="$program" "$output" &
  output_follower=$!
  tail -n +1 -s "$follow_seconds" -f --pid="$program" "$errors" >&2 &
  errors_follower=$!
  wait "$program"
  status=$?
  wait "$output_follower" "$errors_follower"
  exit "$status"
fi

for ((attempt = 1; ; attempt++)); do
  timeout --kill-after=5 "$listing_seconds" wine "$@" >"$output" 2>"$errors"
  status=$?
  if [ "$status" -eq 0 ] || [ "$attempt" -ge "$listing_attempts" ]; then break; fi
  # timeout's own statuses: the bound passed (124), or it took a kill (137)
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "wine_test_program: $1 did not end within $listing_seconds s; listing again" >&2
  else
    cat "$errors" >&2
    echo "wine_test_program: $1 ended with status $status; listing again" >&2
  fi
done
cat "$output"
cat "$errors" >&2
exit "$status"

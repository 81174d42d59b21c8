#!/usr/bin/env bash
# The run command without a display after a workbench that did not end normally: its autosave
# lies in the per-user temporary directory, so the start asks whether to restore it. The run still
# ends with its screenshot and says that the question was answered; the autosave, offered, is gone
# after the run's normal end.
#   run_kit_restore_test.sh ROOT PROGRAM
set -uo pipefail
root=$1
program=$2
temp=/tmp/$USER
rm -rf "$temp"
mkdir -m 700 "$temp" || exit 1
autosave=$temp/vnautosave-Sat-Dec-12-09-30-00-2026-4242.vnses
printf '%s\n' '[General]' 'ActiveTab=crashed.cl' '[VNSession]' 'VNTabs\size=2' \
    'VNTabs\2\IsUntitled=true' 'VNTabs\2\TabName=crashed.cl' \
    'VNTabs\2\TabCode=__kernel void crashed() { }' > "$autosave" || exit 1
output=$(bash "$(dirname "$0")/run_kit_headless_test.sh" "$root" "$program" 2>&1)
status=$?
echo "$output"
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "the run command's test failed"
grep -q '^The question to restore the session' <<<"$output" || fail "no word of the question"
[ ! -e "$autosave" ] || fail "the offered autosave is still there"
rm -rf "$temp"
echo "passed"

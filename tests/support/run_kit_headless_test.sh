#!/usr/bin/env bash
# The run command's path without a display, on the stand-in program: one line says there is no
# display, the printed screenshot is a picture of the program's window, and the program was
# closed again with success.
set -uo pipefail
root=$1
standin=$2
output=$(env -u DISPLAY -u WAYLAND_DISPLAY KIT_RUN_PROGRAM="$standin" \
         KIT_RUN_TITLE="Stand-in Window" bash "$root/scripts/run-kit.sh" 2>&1)
status=$?
echo "$output"
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "run-kit.sh ended with $status"
[ "$(grep -c '^No display' <<<"$output")" -eq 1 ] || fail "expected one line about the display"
shot=$(sed -n 's/^Screenshot of the main window: //p' <<<"$output")
[ -n "$shot" ] || fail "no screenshot path printed"
[ -s "$shot" ] || fail "no screenshot at $shot"
size=$(identify -format '%wx%h' "$shot") || fail "the screenshot is no picture"
# The stand-in's window, not the whole virtual screen.
[ "$size" = "480x320" ] || fail "screenshot of $size, expected the 480x320 window"
rm -f "$shot"
echo "passed"

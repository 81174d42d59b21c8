#!/usr/bin/env bash
# The run command's path without a display: one line says there is no display, the printed
# screenshot is a picture of the program's window (of the given size, when one is given), and
# the program was closed again with success. A Wayland session without an X display counts as no
# display: the kit has no Wayland platform.
#   run_kit_headless_test.sh ROOT PROGRAM [TITLE [WIDTHxHEIGHT]]
set -uo pipefail
root=$1
program=$2
title=${3:-}
expected=${4:-}
output=$(env -u DISPLAY WAYLAND_DISPLAY=wayland-0 XDG_SESSION_TYPE=wayland KIT_RUN_PROGRAM="$program" \
         ${title:+KIT_RUN_TITLE="$title"} bash "$root/scripts/run-kit.sh" 2>&1)
status=$?
echo "$output"
fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -eq 0 ] || fail "run-kit.sh ended with $status"
[ "$(grep -c '^No display' <<<"$output")" -eq 1 ] || fail "expected one line about the display"
shot=$(sed -n 's/^Screenshot of the main window: //p' <<<"$output")
[ -n "$shot" ] || fail "no screenshot path printed"
[ -s "$shot" ] || fail "no screenshot at $shot"
size=$(identify -format '%wx%h' "$shot") || fail "the screenshot is no picture"
# The program's window, not the whole virtual screen (1280x800).
[ "$size" != "1280x800" ] || fail "screenshot of the whole screen, not of the window"
[ -z "$expected" ] || [ "$size" = "$expected" ] || fail "screenshot of $size, expected $expected"
rm -rf "$(dirname "$shot")"
echo "passed"

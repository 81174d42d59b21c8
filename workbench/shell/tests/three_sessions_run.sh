#!/bin/bash
# Three starts of the workbench, each on what the one before left, on fresh settings and an empty
# temporary directory of the test's own: the first run's steps are COMMAND's (they type code into
# an untitled tab, have it autosaved and kill the workbench); the second start runs SECOND_STEPS
# (its restore question left open over several periods of its autosave timer, which is set to a
# quarter of a second for it, then killed); the third THIRD_STEPS (the
# question answered, the first run's code restored, Exit). Succeeds when all three held, the
# second start wrote no autosave of its own, and the third's normal end left no autosave and no
# lock behind.
#     three_sessions_run.sh "SECOND_STEP|..." "THIRD_STEP|..." COMMAND...
# COMMAND is a gui_session.py command line; the later runs are the same with their own steps.
set -u
IFS='|' read -r -a second <<< "$1"
IFS='|' read -r -a third <<< "$2"
shift 2
source "$(dirname "$0")/second_run.sh"
temp=/tmp/$USER
autosaves() { ls "$temp" | grep '^vnautosave-'; }
# The first run saves its session as saved.vnses in the test's home: one left by an earlier run
# would make the save ask whether to replace it.
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik" "$KIT_TEST_HOME/saved.vnses"
"$@" || exit 1
echo "after the first run:"; autosaves
[ "$(autosaves | grep -c '\.vnses$')" = 1 ] || { echo "the first run left no autosave"; exit 1; }
second_steps=("${second[@]}")
KIT_TEST_AUTOSAVE_MS=250 second_run "$@" || exit 1
echo "after the second run:"; autosaves
[ "$(autosaves | grep -c '\.vnses$')" = 1 ] || { echo "the second start autosaved"; exit 1; }
second_steps=("${third[@]}")
second_run "$@" || exit 1
echo "after the third run:"; autosaves
[ -z "$(autosaves)" ] || { echo "left after a normal end"; exit 1; }
rm -rf "$temp"

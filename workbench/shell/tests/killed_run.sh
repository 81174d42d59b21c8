#!/bin/sh
# A run of the workbench that does not end normally: Vornak64 starts on a real X server of its
# own on fresh settings, its tab is edited, it works until its timer has written the autosave
# file, and is killed with SIGKILL. Succeeds when the autosave file holds the edited code and the
# settings still say the run did not end.
#     killed_run.sh GUI_SESSION ARTEFACTS VORNAK64
set -u
session=$1
artefacts=$2
program=$3
temp=/tmp/$USER
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
edited="__kernel void edited_before_the_kill(__global int* out) { out[0] = 7; }"
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
# The autosave timer fires once a minute; the wait for its file is given two.
/usr/bin/python3 "$session" --timeout 200 --step-timeout 130 --artefacts "$artefacts" \
    "window=Vornak for OpenCL API" "type=*=$edited" "text=*=edited_before_the_kill" \
    "file=$temp/vnautosave-*.vnses" kill exit=137 -- "$program" || exit 1
ls "$temp"
grep -q "edited_before_the_kill" "$temp"/vnautosave-*.vnses || { echo "the edit is not autosaved"; exit 1; }
grep -qx "ClosedSuccesfully=false" "$store" || { echo "no unclean-end record"; exit 1; }

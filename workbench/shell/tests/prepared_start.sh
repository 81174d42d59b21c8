#!/bin/sh
# A start of the workbench on what an earlier run left behind, prepared here so that the start
# depends on no other test: settings whose record says whether that run ended cleanly (CLOSED is
# true or false), and that run's autosave file (SESSION, a fixture beside this script) alone in
# the temporary directory. The steps are run by the command given; afterwards the settings must
# say that this start ended cleanly.
#     prepared_start.sh CLOSED SESSION COMMAND...
set -u
closed=$1
session=$2
shift 2
temp=/tmp/$USER
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
mkdir -m 700 "$temp" && mkdir -p "$XDG_CONFIG_HOME/Zavik" || exit 1
cp "$(dirname "$0")/$session" "$temp/vnautosave-Sat-Dec-12-09-30-00-2026.vnses" || exit 1
printf '[General]\nClosedSuccesfully=%s\n' "$closed" > "$store" || exit 1
"$@" || exit 1
grep -qx "ClosedSuccesfully=true" "$store" || { echo "no clean-end record"; exit 1; }

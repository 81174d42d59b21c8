#!/bin/sh
# A run of the workbench that does not end normally: Vornak64 starts without a display on fresh
# settings, works until its timer has written the autosave file, and is killed with SIGKILL.
# Succeeds when the run left its autosave file and its settings still say it did not end.
#     killed_run.sh VORNAK64
set -u
program=$1
temp=/tmp/$USER
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
QT_QPA_PLATFORM=offscreen "$program" &
pid=$!
# The autosave timer fires once a minute; give it two.
tries=0
while ! ls "$temp"/vnautosave-*.vnses >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 240 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "no autosave file appeared"
        kill -KILL "$pid" 2>/dev/null
        exit 1
    fi
    sleep 0.5
done
kill -KILL "$pid"
wait "$pid"
ls "$temp"
grep -qx "ClosedSuccesfully=false" "$store" || { echo "no unclean-end record"; exit 1; }

#!/bin/bash
# A workbench killed after a build, and the start after it while another workbench of the user
# runs: Vornak64 starts on fresh settings and an empty temporary directory and runs the steps of
# COMMAND (a build, then its kill); its temporary files, the copy of the user's source among them,
# are in a folder of its own under the per-user directory. Then the workbench starts again and
# runs SECOND_STEPS (which end it normally). Succeeds when both runs held, the second start removed
# the killed run's folder, kept the running workbench's, and took its own folder with it at its
# exit.
#     killed_build_run.sh "SECOND_STEP|SECOND_STEP|..." COMMAND...
# COMMAND is a gui_session.py command line; the second run is the same with SECOND_STEPS.
set -u
IFS='|' read -r -a second_steps <<< "$1"
source "$(dirname "$0")/second_run.sh"
shift
temp=/tmp/$USER
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null' EXIT

"$@" || exit 1
killed=$(ls -d "$temp"/Vornak64-* 2>/dev/null)
echo "the killed run's folder: $killed"
[ "$(echo "$killed" | wc -w)" = 1 ] || { echo "expected one folder of the killed run"; exit 1; }
grep -rq users_code "$killed" || { echo "no copy of the source in the killed run's folder"; exit 1; }

# Another workbench of the user, running: its folder's lock is held.
running=$temp/Vornak64-runnin
mkdir "$running" && echo "kept" > "$running/source.cl" || exit 1
(exec 9>"$running/.lock" && flock 9 && exec sleep 600) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do
    ! flock -n "$running/.lock" true 2>/dev/null || sleep 0.1
done

second_run "$@" || exit 1

[ ! -e "$killed" ] || { echo "the killed run's folder is left: $killed"; exit 1; }
[ "$(cat "$running/source.cl")" = kept ] || { echo "the running workbench's folder went"; exit 1; }
left=$(ls -d "$temp"/Vornak64-* | grep -v -x "$running")
[ -z "$left" ] || { echo "a folder is left: $left"; exit 1; }
echo "the killed run's folder went, the running one's stayed"

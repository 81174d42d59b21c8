#!/bin/sh
# A workbench killed (SIGKILL) after an analysis, run on fresh settings and an empty temporary
# directory (the steps, run by the command given, wait for the analysis's dumps, kill the
# workbench and wait for the end of its server). Succeeds when the temporary directory keeps
# nothing of the server afterwards: no dump, no record of dumps, no log; only the workbench's own
# autosave of the killed run and its own folder (which the next start removes).
#     killed_analysis_run.sh COMMAND...
set -u
/bin/sh "$(dirname "$0")/fresh_run.sh" "$@" || exit 1
echo "left in /tmp/$USER:"
ls -la "/tmp/$USER"
left=$(ls -A "/tmp/$USER" | grep -v -e '^vnautosave-.*\.vnses$' -e '^Vornak64-......$')
[ -z "$left" ] || { echo "left behind by the server:"; echo "$left"; exit 1; }

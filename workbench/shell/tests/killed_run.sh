#!/bin/sh
# A run of the workbench that does not end normally: Vornak64 starts on fresh settings of its own
# and an empty temporary directory, its tab is edited, it works until its timer has written the
# autosave file, and is killed with SIGKILL (the steps, run by the command given). Succeeds when
# the autosave file, which only a run that did not end normally leaves, holds the edited code.
#     killed_run.sh COMMAND...
set -u
/bin/sh "$(dirname "$0")/fresh_run.sh" "$@" || exit 1
ls "/tmp/$USER"
grep -q "edited_before_the_kill" "/tmp/$USER"/vnautosave-*.vnses || { echo "the edit is not autosaved"; exit 1; }

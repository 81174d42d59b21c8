#!/bin/sh
# Runs the command on fresh settings and an empty temporary directory of the test's user, so that
# every run of the test starts as a first run: no restore question left by an earlier run that was
# killed.
#     fresh_run.sh COMMAND [ARGUMENT...]
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
exec "$@"

#!/bin/sh
# Runs the command as fresh_run.sh does, with a named pipe that nobody writes at PIPE: a source
# that includes it keeps the compiler waiting for ever.
#     hanging_build_run.sh PIPE COMMAND [ARGUMENT...]
pipe="$1"
shift
rm -f "$pipe"
mkfifo "$pipe" || exit 1
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
"$@"
status=$?
rm -f "$pipe"
exit $status

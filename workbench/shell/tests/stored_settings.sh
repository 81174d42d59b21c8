#!/bin/sh
# A start of the workbench on settings of the test's own, written here from TEXT (printf's
# escapes such as \n expanded), or a named pipe in the settings file's place when TEXT is "|",
# and an empty temporary directory, so that the start depends on no other test. A pipe must
# still be one after the run.
#     stored_settings.sh TEXT COMMAND...
set -u
text=$1
shift
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
mkdir -p "$XDG_CONFIG_HOME/Zavik" || exit 1
if [ "$text" = "|" ]; then
    mkfifo "$store" || exit 1
    "$@" || exit 1
    [ -p "$store" ] || { echo "the pipe was replaced"; exit 1; }
    exit 0
fi
printf '%b' "$text" > "$store" || exit 1
exec "$@"

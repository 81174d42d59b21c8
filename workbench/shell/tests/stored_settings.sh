#!/bin/sh
# A start of the workbench on settings of the test's own, written here from TEXT (printf's
# escapes such as \n expanded), and an empty temporary directory, so that the start depends on
# no other test.
#     stored_settings.sh TEXT COMMAND...
set -u
text=$1
shift
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
mkdir -p "$XDG_CONFIG_HOME/Zavik" || exit 1
printf '%b' "$text" > "$XDG_CONFIG_HOME/Zavik/Vornak.ini" || exit 1
exec "$@"

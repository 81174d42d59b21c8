#!/bin/sh
# Runs the command as a first run (fresh settings, an empty temporary directory) with a values
# file of 12 lines at the path DIR/values.csv, made here with its folders.
#     long_path_run.sh DIR COMMAND [ARGUMENT...]
set -eu
dir=$1
shift
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik" "$dir"
mkdir -p "$dir"
seq 1 12 >"$dir/values.csv"
exec "$@"

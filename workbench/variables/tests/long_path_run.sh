#!/bin/sh
# Runs the command as a first run (fresh settings, an empty temporary directory) with a values
# file of 12 lines at the path DIR/values.csv and a picture of 3 x 2 pixels at DIR/picture.ppm,
# made here with their folders.
#     long_path_run.sh DIR COMMAND [ARGUMENT...]
set -eu
dir=$1
shift
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik" "$dir"
mkdir -p "$dir"
seq 1 12 >"$dir/values.csv"
printf 'P3\n3 2\n255\n255 0 0 0 255 0 0 0 255\n9 9 9 99 99 99 200 200 200\n' >"$dir/picture.ppm"
exec "$@"

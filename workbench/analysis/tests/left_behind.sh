#!/bin/sh
# The board of prepared_board.sh SCENARIO, driven by the command given; after the program's end
# its servers must have left nothing of their dumps in the temporary directory (no VNDumps
# folder or list), and each LINE given before the scenario must stand exactly once in the error
# logs there (what a stopped run names, named once).
#     left_behind.sh [LINE...] -- SCENARIO COMMAND...
set -eu
lines=
while [ "$1" != -- ]; do
    lines="$lines$1
"
    shift
done
shift
/bin/sh "$(dirname "$0")/prepared_board.sh" "$@"
temp=/tmp/$USER
left=$(cd "$temp" && ls -d VNDumps* 2>/dev/null || true)
if [ -n "$left" ]; then
    echo "left in $temp: $left"
    exit 1
fi
while IFS= read -r line; do
    [ -n "$line" ] || continue
    count=$(cat "$temp"/VNError*.log 2>/dev/null | grep -cxF "$line" || true)
    if [ "$count" != 1 ]; then
        echo "the error logs name '$line' $count times:"
        cat "$temp"/VNError*.log 2>/dev/null || true
        exit 1
    fi
    echo "named once: $line"
done <<LINES
$lines
LINES

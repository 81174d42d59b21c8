#!/bin/sh
# The "image" board of prepared_board.sh in a per-user temporary directory left open to everyone
# (mode 0777), where another user has planted links: the server log of every port of the test's
# range (KIT_TEST_PORTS, MIN-MAX with MAX not tried), leading to a file of theirs, and the folder of pictures, leading to a folder of theirs.
# The command given runs there (a run that shows an image dump's picture). Afterwards nothing may
# have been written through the links: the file and the folder they led to are as they were, no
# link is left, the directory is private again and the picture lies in the workbench's own
# folder, which only the user can read.
#     planted_links.sh COMMAND...
set -eu
temp=/tmp/$USER
if [ "${1-}" = --planted ]; then
    theirs=$2
    shift 2
    chmod 777 "$temp"
    port=${KIT_TEST_PORTS%-*}
    while [ "$port" -lt "${KIT_TEST_PORTS#*-}" ]; do
        ln -s "$theirs/important.txt" "$temp/VNLog$port.txt"
        port=$((port + 1))
    done
    ln -s "$theirs/pictures" "$temp/VNPictures"
    exec "$@"
fi
theirs=$(mktemp -d)
trap 'rm -rf "$theirs"' EXIT
printf 'important\n' >"$theirs/important.txt"
mkdir "$theirs/pictures"
/bin/sh "$(dirname "$0")/prepared_board.sh" image /bin/sh "$0" --planted "$theirs" "$@"
fail() {
    echo "FAILED: $*"
    exit 1
}
[ "$(cat "$theirs/important.txt")" = important ] || fail "the log's link was written through"
[ -z "$(ls -A "$theirs/pictures")" ] || fail "pictures in the planted folder: $(ls -A "$theirs/pictures")"
links=$(find "$temp" -type l)
[ -z "$links" ] || fail "links left: $links"
[ "$(stat -c %a "$temp")" = 700 ] || fail "$temp is not private"
[ "$(stat -c %a "$temp/VNPictures")" = 700 ] || fail "the folder of pictures is not private"
for picture in "$temp"/VNPictures/VNDumps*/dst_64_8__48_8__1_1.bmp; do
    [ "$(stat -c %a "$picture")" = 600 ] || fail "$picture is not private"
    echo "the picture is the workbench's own: $picture"
done
echo "nothing was written through the planted links"

#!/bin/sh
# A start of the workbench on what an earlier run left behind, prepared here so that the start
# depends on no other test: when that run did not end cleanly (CLOSED is false), its autosave file
# (SESSION, a fixture beside this script) alone in the temporary directory, or with SESSION
# "long-line" a session whose one tab holds 100 MB of code on one line, or with SESSION "tabs<N>" a
# session of N tabs, each of one line of its own file (tab1.cl, the first, current), which the
# session holds as saved; a run that ended cleanly (CLOSED is true) left none. The steps are run by
# the command given; afterwards this start must have ended cleanly, removing its own autosave and
# the one it offered, and the temporary directory is removed.
#     prepared_start.sh CLOSED SESSION COMMAND...
set -u
closed=$1
session=$2
shift 2
temp=/tmp/$USER
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
mkdir -m 700 "$temp" && mkdir -p "$XDG_CONFIG_HOME/Zavik" || exit 1
autosave=$temp/vnautosave-Sat-Dec-12-09-30-00-2026.vnses
case "$session" in
tabs[0-9]*)
    count=${session#tabs}
    mkdir "$temp/tabs" || exit 1
    awk -v n="$count" -v dir="$temp/tabs" 'BEGIN {
        print "[General]\nActiveTab=tab1.cl\n\n[VNSession]"
        for (i = 1; i <= n; ++i) {
            code = "__kernel void k" i "(__global int* a) { a[0] = " i "; }"
            print code > (dir "/tab" i ".cl")
            close(dir "/tab" i ".cl")
            key = "VNTabs\\" (i + 1) "\\"
            print key "IsUntitled=false"
            print key "TabName=tab" i ".cl"
            print key "TabFile=" dir "/tab" i ".cl"
            print key "TabCode=\"" code "\\n\""
            print key "VNGroupSizes=\"0;0;0;0;0;0\""
            print key "VNIterations=1"
        }
        print "VNTabs\\size=" (n + 1)
    }' > "$autosave" || exit 1 ;;
long-line)
    {
        printf '[General]\nActiveTab=long.cl\n\n[VNSession]\nVNTabs\\2\\IsUntitled=true\n'
        printf 'VNTabs\\2\\TabName=long.cl\nVNTabs\\2\\TabCode='
        head -c 104857600 /dev/zero | tr '\0' x
        printf '\nVNTabs\\size=2\n'
    } > "$autosave" || exit 1 ;;
*)
    cp "$(dirname "$0")/$session" "$autosave" || exit 1 ;;
esac
# Written a while ago: a window that still ran would have written it again within the minute.
touch -d '10 minutes ago' "$autosave" || exit 1
[ "$closed" = false ] || rm "$autosave" || exit 1
"$@"
status=$?
left=$(ls "$temp" | grep '^vnautosave-')
# What was prepared (100 MB for the long line) goes with the test.
rm -rf "$temp"
[ "$status" -eq 0 ] || exit 1
[ -z "$left" ] || { echo "autosaves left after a clean end: $left"; exit 1; }

#!/bin/bash
# A build that takes its time while a screen reader's client keeps asking the window questions:
# runs the gui_session.py command line COMMAND as fresh_run.sh does, with a named pipe at PIPE
# that a source includes. The first time the compiler opens it, it gets its end after HOLD
# seconds (the build takes that long); later opens (the SPIR outputs' run) get it at once. The
# session's own accessibility client asks the program a trivial question every 0.05 s
# (gui_session.py --probe) while the steps run.
# Succeeds when the session held, the longest answer while the build held the compiler was well
# within that time (half of HOLD), and the activation of Build File was answered without waiting
# for the build: a window that runs its build inside the activation answers it only at the end.
#     slow_build_probe_run.sh PIPE HOLD PYTHON GUI_SESSION [OPTION|STEP...] -- PROGRAM...
set -u
pipe=$1
hold=$2
python=$3
session=$4
shift 4
rm -f "$pipe"
mkfifo "$pipe" || exit 1
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
output=$(mktemp) || exit 1
held=$(mktemp) || exit 1
# The writer, and its sleep, end with the test.
bash -c '
    exec 3>"$1" && echo "the header is held from $(date +%s.%N) for $2 s" && sleep "$2" &&
        exec 3>&- && echo "the header ends at $(date +%s.%N)"
    while exec 3>"$1"; do exec 3>&-; done' writer "$pipe" "$hold" > "$held" &
writer=$!
trap 'pkill -P $writer; kill $writer 2>/dev/null; rm -f "$pipe" "$output" "$held"' EXIT
"$python" "$session" --probe 0.05 --whole-presses "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
# The answers slower than 0.2 s that the client reported ("HH:MM:SS reader: an answer took A s",
# printed when the answer came) and that overlap the time the compiler was held.
cat "$held"
start=$(sed -n 's/^the header is held from \([0-9.]*\) .*/\1/p' "$held")
end=$(sed -n 's/^the header ends at \([0-9.]*\)/\1/p' "$held")
[ -n "$start" ] && [ -n "$end" ] || { echo "the compiler never read the header"; exit 1; }
longest=0
while read -r clock took; do
    at=$(date -d "$clock" +%s) || exit 1
    # The client's clock is in whole seconds: the answer came within the second after `at`. One
    # that came in the second the compiler was held or before was asked before (at the start);
    # one the build held for half its time or more comes seconds later.
    if awk -v at="$at" -v took="$took" -v s="$start" -v e="$end" \
        'BEGIN { exit !(at >= int(s) + 1 && at - took <= e) }'; then
        longest=$(awk -v a="$longest" -v b="$took" 'BEGIN { print (b > a ? b : a) }')
    fi
done < <(sed -n 's/^\([0-9:]*\) reader: an answer took \([0-9.]*\) s.*/\1 \2/p' "$output")
grep -q "reader: longest answer" "$output" || { echo "the accessibility client gave no report"; exit 1; }
echo "longest accessibility answer while the build held the compiler: ${longest} s" \
     "(0 is none over 0.2 s; the build held it $hold s)"
awk -v a="$longest" -v h="$hold" 'BEGIN { exit !(a < h / 2) }' ||
    { echo "the window did not answer the accessibility client while the build ran"; exit 1; }
# The activation itself is answered once the build has begun, not when it has ended (the session,
# whose presses wait for their answers here, notes a press the program did not answer within its
# client's limit of 2 s).
if sed -n '/^step: menu=Build\/Build File/,/^step: /p' "$output" | grep -q "press answered late"
then
    echo "the activation of Build File was answered only after the build"
    exit 1
fi

#!/bin/bash
# The simulated device names its processes (forward relays, servers) by pid in its files. A pid
# read back there may be another program's by now: the system gives an ended process's pid to the
# next one it starts. A line whose process is the recorded one is listed and signalled; a line
# whose pid is now another program's (its start time differs) is neither, and that program runs on.
# And the device's bookkeeping makes no file in a device directory that is being removed.
#     sim_adb_pids_test.sh SIM_ADB
set -u
adb=$1
work=$(mktemp -d) || exit 1
other=
trap '[ -z "$other" ] || kill -KILL "$other" 2>/dev/null; rm -rf "$work"' EXIT
export SIM_ADB_DEVICE=$work/device
mkdir -p "$SIM_ADB_DEVICE/fs"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The process /proc/PID/stat's 22nd field: the fields after the command name's closing parenthesis.
start_time() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
runs() { [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }
start_other() {
    sleep 300 &
    other=$!
}
end_other() {
    kill -KILL "$other" 2>/dev/null
    wait "$other" 2>/dev/null
    other=
}

# case: what the device's line says of the process (its own start time, or another), what the
# device must do with it.
for case in "recorded signalled" "reused untouched"; do
    set -- $case
    start_other
    started=$(start_time "$other")
    [ "$1" = recorded ] || started=$((started + 1))

    # A forward's relay: "forward --remove" ends the recorded one only.
    echo "tcp:1 tcp:2 $other $started" > "$SIM_ADB_DEVICE/forwards"
    "$adb" forward --remove tcp:1 || fail "$1 relay: the forward was not removed"
    [ ! -s "$SIM_ADB_DEVICE/forwards" ] || fail "$1 relay: the forward is still listed"
    sleep 0.2
    if [ "$2" = signalled ]; then
        ! runs "$other" || fail "the recorded relay $other runs on after its forward's removal"
    else
        runs "$other" || fail "program $other, holding an ended relay's pid, was signalled"
    fi
    end_other

    # A device's server: "ps" lists, and "kill" ends, the recorded one only.
    start_other
    started=$(start_time "$other")
    [ "$1" = recorded ] || started=$((started + 1))
    echo "$other $started /data/local/tmp/VNServer32 -p 1" > "$SIM_ADB_DEVICE/processes"
    : > "$SIM_ADB_DEVICE/processes.lock"
    listed=$("$adb" shell ps -A -o PID,ARGS | grep -c "^$other ")
    "$adb" shell kill -9 "$other" > "$work/kill.out" 2>&1
    killed=$?
    sleep 0.2
    if [ "$2" = signalled ]; then
        [ "$listed" = 1 ] || fail "the recorded server $other is not listed by ps"
        [ "$killed" = 0 ] || fail "the recorded server $other: kill failed: $(cat "$work/kill.out")"
        ! runs "$other" || fail "the recorded server $other runs on after kill"
    else
        [ "$listed" = 0 ] || fail "ps lists program $other, which holds an ended server's pid"
        [ "$killed" != 0 ] || fail "kill of an ended server's pid answered success"
        grep -q "No such process" "$work/kill.out" || fail "kill of an ended server: $(cat "$work/kill.out")"
        runs "$other" || fail "program $other, holding an ended server's pid, was signalled"
    fi
    end_other
done
# A device directory on its way out (its files removed, the directory not yet): looking at its
# processes, as a keeper does when its server ends, makes no file there again.
rm -f "$SIM_ADB_DEVICE/processes" "$SIM_ADB_DEVICE/processes.lock"
"$adb" shell ps -A -o PID,ARGS > /dev/null
for made in processes processes.lock; do
    [ ! -e "$SIM_ADB_DEVICE/$made" ] || fail "a look at the processes made $made in a device being removed"
done

[ "$failures" = 0 ] && echo "all cases passed"
exit "$failures"

#!/bin/bash
# VNServer64's start-up input, as a user types it: a port that is not a number from 1 to 65535, or
# a second argument, is refused with the usage text and a non-zero exit before anything listens,
# leaving no file; a server that cannot serve (no platform registered, its port taken) says why on
# its standard error as well as in its log; without USER the server's files go to the per-user
# directory of the process's user, never into /tmp itself, and a link planted there under a log's
# name leads nothing anywhere.
#     start_input_test.sh SERVER
set -u
server=$1
fail() { echo "FAILED: $*"; exit 1; }
scratch=$(mktemp -d) || exit 1
pids=()
# The process user's own directory, which the starts without USER use, goes again after the test
# when the test made it.
own_existed=0
[ -e "/tmp/$(id -un)" ] && own_existed=1
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$scratch"
    [ "$own_existed" = 1 ] || rm -rf "/tmp/$(id -un)"
}
trap cleanup EXIT

for port in abc 70000 0 -1 6000x 65536 ""; do
    # Bounded: a port taken for another would have the server listen.
    timeout 20 "$server" "$port" >"$scratch/out" 2>"$scratch/err"
    status=$?
    echo "VNServer64 '$port': exit $status; $(tr '\n' ' ' <"$scratch/err")"
    [ "$status" -eq 1 ] || fail "'$port' ended with $status"
    grep -qx "Usage: VNServer <port>" "$scratch/err" || fail "'$port' gave no usage text"
    [ ! -s "$scratch/out" ] || fail "'$port' printed: $(cat "$scratch/out")"
done

# A free loopback port, for the servers below.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

own="/tmp/$(id -un)"
for attempt in 1 2 3 4 5; do
    port=$(free_port)
    planted=/tmp/VNError$port.log
    [ -e "$planted" ] || [ -L "$planted" ] || break
done
# The link someone could leave in /tmp under the log's name.
: >"$scratch/victim"
ln -s "$scratch/victim" "$planted" || fail "cannot plant $planted"
trap 'rm -f "$planted" "$own/VNError$port.log"; cleanup' EXIT

# A second argument is refused like a bad port, and leaves no log.
timeout 20 env -u USER "$server" "$port" extra >"$scratch/out" 2>"$scratch/err"
[ $? -eq 1 ] || fail "two arguments did not end with 1"
grep -qx "Usage: VNServer <port>" "$scratch/err" || fail "two arguments gave no usage text"
[ ! -e "$own/VNError$port.log" ] || fail "two arguments left $(cat "$own/VNError$port.log")"

# Without the kit's platform registered the server says why (what the runtime lacks depends on
# the machine), on its standard error and in its log.
timeout 20 env -u USER -u OCL_ICD_VENDORS "$server" "$port" >"$scratch/out" 2>"$scratch/err"
[ $? -eq 1 ] || fail "a start without the platform did not end with 1"
reason=$(head -n 1 "$scratch/err")
case "$reason" in
    "Exception: "?*) ;;
    *) fail "a start without the platform printed: $(cat "$scratch/err")" ;;
esac
grep -qxF "$reason" "$own/VNError$port.log" ||
    fail "a start without the platform logged: $(cat "$own/VNError$port.log" 2>&1)"
rm -f "$own/VNError$port.log"

# A running server's log lands in the user's own directory.

env -u USER "$server" "$port" >"$scratch/first" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q "Starting server on port $port" "$scratch/first" && break
    sleep 0.1
done
# A second server on the taken port tells its bind failure on its own terminal, and writes
# nothing into the log of the server that owns the port.
timeout 20 env -u USER "$server" "$port" >/dev/null 2>"$scratch/second"
[ $? -eq 1 ] || fail "a second server on port $port did not end with 1"
grep -q "^Exception in thread: bind: " "$scratch/second" ||
    fail "no bind failure on standard error: $(cat "$scratch/second")"
[ ! -e "$own/VNError$port.log" ] ||
    fail "the bind failure went into $own/VNError$port.log: $(cat "$own/VNError$port.log")"
kill -TERM "${pids[0]}"
wait "${pids[0]}"
pids=()

[ ! -s "$scratch/victim" ] || fail "the planted link was followed: $(cat "$scratch/victim")"
[ -L "$planted" ] || fail "the planted link was replaced"
echo "passed"

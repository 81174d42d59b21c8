#!/bin/bash
# A workbench killed while a panel's server runs on a simulated Android device, and the start
# after it: Vornak64 starts on settings of its own that name the simulated adb, and runs the steps
# of COMMAND (which end in its kill). As on a device, the device's server outlives the adb client
# that started it, and adb keeps the forward. Then the workbench starts again and runs
# SECOND_STEPS, which start a panel's server on the device once more and exit. Succeeds when both
# runs held, the server the killed run left was ended by the second start, whose own server took
# the same port of the device, and the device is left with no forward and no server. The simulated
# forwards and device programs outlive the runs, as adb's do, until this script ends.
#     device_killed_run.sh SIM_ADB SERVER "SECOND_STEP|SECOND_STEP|..." COMMAND...
# COMMAND is a gui_session.py command line; the second run is the same with SECOND_STEPS.
set -u
adb=$1
server=$2
IFS='|' read -r -a second_steps <<< "$3"
source "$(dirname "$0")/second_run.sh"
source "$(dirname "$0")/device_run.sh"
shift 3
# Whether the process `pid` still runs the server (the id is not reused by another program).
serving() {
    [ -r "/proc/$1/comm" ] && [ "$(cat "/proc/$1/comm" 2>/dev/null)" = VNServer64 ] &&
        ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null
}
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
settings || exit 1
first_log=$(mktemp) || exit 1
device=
trap 'rm -rf "$device" "$first_log"' EXIT
prepare_device || exit 1
export SIM_ADB_DEVICE=$device SIM_ADB_SERVER=$server SIM_ADB_FORWARD_OWNER=$$

"$@" | tee "$first_log"
[ "${PIPESTATUS[0]}" = 0 ] || exit 1
echo "forwards after the kill:"; cat "$device/forwards"
left=$(sed -n 's/^started: //p' "$first_log" | head -n 1)
[ -n "$left" ] || { echo "the first run named no server"; exit 1; }
serving "$left" || { echo "the device's server $left did not outlive the killed workbench"; exit 1; }
echo "the device's server $left runs on after the kill"

settings || exit 1
second_run "$@" || exit 1
echo "forwards after the second run:"; cat "$device/forwards"
echo "device ports used:"; cat "$device/ports"
! serving "$left" || { echo "the server $left the killed workbench left still runs"; exit 1; }
[ ! -s "$device/forwards" ] || { echo "a forward is left on the device"; exit 1; }
[ "$(wc -l < "$device/ports")" = 1 ] || { echo "the second start took another port"; exit 1; }

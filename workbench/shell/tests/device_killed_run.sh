#!/bin/bash
# A workbench killed while a panel's server runs on a simulated Android device, and the start
# after it: Vornak64 starts on settings of its own that name the simulated adb, and runs the steps
# of COMMAND (which end in its kill and the wait for the end of every process it started); then
# it starts again and runs SECOND_STEPS, which start a panel's server on the device once more and
# exit. Succeeds when both runs held and the device is left with no forward: the one the killed
# run made is gone too. The simulated forwards outlive the runs, as adb's do, until this script
# ends.
#     device_killed_run.sh SIM_ADB SERVER "SECOND_STEP|SECOND_STEP|..." COMMAND...
# COMMAND is a gui_session.py command line; the second run is the same with SECOND_STEPS.
set -u
adb=$1
server=$2
IFS='|' read -r -a second_steps <<< "$3"
shift 3
# Settings that name the simulated adb, and that tell of a clean end (so that a start after the
# kill asks nothing).
settings() {
    mkdir -p "$XDG_CONFIG_HOME/Zavik" &&
        printf '[General]\nClosedSuccesfully=true\n[RYXMainWindow]\nADBPath=%s\n' "$adb" \
            > "$XDG_CONFIG_HOME/Zavik/Vornak.ini"
}
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
settings || exit 1
device=$(mktemp -d) || exit 1
# The simulated forwards end once the device's directory is gone.
trap 'rm -rf "$device"' EXIT
mkdir -p "$device/fs/data/zavik/OpenCL/tools" || exit 1
for program in ryx32 VNServer32 llvm-dis qelmor; do
    echo "device program" > "$device/fs/data/zavik/OpenCL/tools/$program"
done
export SIM_ADB_DEVICE=$device SIM_ADB_SERVER=$server SIM_ADB_FORWARD_OWNER=$$

"$@" || exit 1
echo "forwards after the kill:"; cat "$device/forwards"

# The same gui_session.py command line (python, the script, its options with their values, the
# steps, "--" and the program) with the second run's steps in place of the first's.
args=("$@")
second=("${args[@]:0:2}")
i=2
while [ "${args[i]}" != "--" ] && [ "${args[i]#--}" != "${args[i]}" ]; do
    second+=("${args[i]}" "${args[i+1]}")
    i=$((i + 2))
done
while [ "${args[i]}" != "--" ]; do
    i=$((i + 1))
done
second+=("${second_steps[@]}" "${args[@]:i}")
settings || exit 1
"${second[@]}" || exit 1
echo "forwards after the second run:"; cat "$device/forwards"
[ ! -s "$device/forwards" ] || { echo "a forward is left on the device"; exit 1; }

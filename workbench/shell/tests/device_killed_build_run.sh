#!/bin/bash
# A workbench killed while its build runs on a simulated Android device, and the start after it:
# Vornak64 starts on settings of its own that name the simulated adb and runs the steps of COMMAND
# (a device build whose compiler does not end, then the workbench's kill); by then the build's
# folder on the device holds the copy of the source. Then the workbench starts again and runs
# SECOND_STEPS, which start a panel's server on the device (a start that reaches it) and exit.
# Succeeds when both runs held and nothing of the killed build is left on the device, nor its
# claim in the per-user temporary directory.
#     device_killed_build_run.sh SIM_ADB SERVER "SECOND_STEP|SECOND_STEP|..." COMMAND...
# COMMAND is a gui_session.py command line; the second run is the same with SECOND_STEPS.
set -u
adb=$1
server=$2
IFS='|' read -r -a second_steps <<< "$3"
source "$(dirname "$0")/second_run.sh"
source "$(dirname "$0")/device_run.sh"
shift 3
claims() {
    ls "/tmp/$USER"/VNStaged-*.lock 2>/dev/null
}
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
settings || exit 1
# The device's programs, the first run's compiler among them, end once its folder is gone.
device=
trap 'rm -rf "$device"' EXIT
prepare_device || exit 1
compiler=$device/endless-compiler
printf '#!/bin/sh\nwhile [ -d "%s" ]; do sleep 0.2; done\n' "$device" > "$compiler" &&
    chmod +x "$compiler" || exit 1
export SIM_ADB_DEVICE=$device SIM_ADB_SERVER=$server SIM_ADB_RYX=$compiler
export SIM_ADB_FORWARD_OWNER=$$

"$@" || exit 1
left=$(ls -d "$device"/fs/data/tmp/VNBuild* 2>/dev/null)
echo "the killed build's folder on the device: ${left#"$device"/fs}"
[ -n "$left" ] && [ -n "$(ls "$left/src")" ] || { echo "no copy of the source on the device"; exit 1; }
[ -n "$(claims)" ] || { echo "the killed build left no claim"; exit 1; }

settings || exit 1
second_run "$@" || exit 1
echo "the device's staging directory after the second run:"
ls -A "$device/fs/data/tmp"
[ ! -e "$left" ] || { echo "the killed build's folder is left on the device"; exit 1; }
[ -z "$(ls -A "$device/fs/data/tmp")" ] || { echo "something is left on the device"; exit 1; }
[ -z "$(claims)" ] || { echo "a claim is left: $(claims)"; exit 1; }
echo "nothing of the killed build is left"

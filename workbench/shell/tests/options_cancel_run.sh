#!/bin/sh
# A run of the workbench whose Options dialog is given another adb and then cancelled: Vornak64
# starts on settings of its own that store KEPT as the adb path, with a simulated device attached,
# and runs the steps of COMMAND (which type the simulated adb's path, list the devices with it,
# cancel and exit). Succeeds when the listing ran with the typed adb and the settings still store
# KEPT.
#     options_cancel_run.sh KEPT COMMAND...
set -u
kept=$1
shift
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
mkdir -p "$XDG_CONFIG_HOME/Zavik" || exit 1
printf '[General]\nClosedSuccesfully=true\n[RYXMainWindow]\nADBPath=%s\n' "$kept" \
    > "$XDG_CONFIG_HOME/Zavik/Vornak.ini" || exit 1
device=$(mktemp -d) || exit 1
trap 'rm -rf "$device"' EXIT
export SIM_ADB_DEVICE="$device" SIM_ADB_LOG="$device/adb.log"
"$@" || exit 1
grep -qx "devices" "$SIM_ADB_LOG" || { echo "the devices were not listed with the typed adb"; exit 1; }
cat "$XDG_CONFIG_HOME/Zavik/Vornak.ini"
grep -qx "ADBPath=$kept" "$XDG_CONFIG_HOME/Zavik/Vornak.ini" || { echo "the adb path changed"; exit 1; }

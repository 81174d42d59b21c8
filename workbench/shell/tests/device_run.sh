# device_run.sh - sourced by the wrappers that run the program twice on a simulated Android device,
# with the simulated adb's path in $adb.
#     settings         writes settings that name the simulated adb and removes the autosave of a
#                      killed run (so that a start after the kill asks nothing)
#     prepare_device   makes the device's folder, $device (its programs there and /data/tmp/);
#                      the simulated forwards and the device's programs end once it is gone
settings() {
    rm -f "/tmp/$USER"/vnautosave-*
    mkdir -p "$XDG_CONFIG_HOME/Zavik" &&
        printf '[General]\nClosedSuccesfully=true\n[RYXMainWindow]\nADBPath=%s\n' "$adb" \
            > "$XDG_CONFIG_HOME/Zavik/Vornak.ini"
}
prepare_device() {
    device=$(mktemp -d) || return 1
    mkdir -p "$device/fs/data/zavik/OpenCL/tools" "$device/fs/data/tmp" || return 1
    local program
    for program in ryx32 VNServer32 llvm-dis qelmor; do
        echo "device program" > "$device/fs/data/zavik/OpenCL/tools/$program" || return 1
    done
}

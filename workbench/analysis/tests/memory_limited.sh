#!/bin/sh
# Runs COMMAND, which starts the workbench (through the test's driver and its wrappers), and once
# the workbench's first server is up, limits the workbench's address space to what it holds then
# and 900 MiB more (room for its threads: each new one reserves its stack and may reserve a
# heap of its own): a memory limit of the test's own, as a small machine or a container sets one.
# The server keeps the limits it was started with. Ends as COMMAND ends.
#     memory_limited.sh COMMAND...
set -u
"$@" &
started=$!
# The workbench: the process below the started one that runs Vornak64.
find_workbench() {
    for pid in $(ps -e -o pid=,ppid= | awk -v root="$started" '
        { parent[$1] = $2 }
        END {
            for (p in parent) {
                q = p
                while ((q in parent) && q != root && q > 1) q = parent[q]
                if (q == root) print p
            }
        }'); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        */Vornak64) echo "$pid" && return ;;
        esac
    done
}
workbench=
tries=0
while [ $tries -lt 1200 ] && kill -0 "$started" 2>/dev/null; do
    [ -n "$workbench" ] || workbench=$(find_workbench)
    if [ -n "$workbench" ] && grep -qs "Starting server" /tmp/"$USER"/VNLog*.txt; then
        held=$(awk '/^VmSize:/ { print $2 }' "/proc/$workbench/status")
        prlimit --pid "$workbench" --as=$(((held + 921600) * 1024)):
        echo "memory_limited.sh: the workbench's address space limited to $((held + 921600)) kB" >&2
        break
    fi
    sleep 0.1
    tries=$((tries + 1))
done
wait "$started"

# second_run.sh - sourced by the wrappers that run the program a second time after the steps of a
# first run, with the second run's steps in the array second_steps.
#     second_run COMMAND...
# runs the same gui_session.py command line (python, the script, its options with their values,
# the steps, "--" and the program) with second_steps in place of the first run's steps, and ends
# with its exit status.
second_run() {
    local args=("$@")
    local command=("${args[@]:0:2}")
    local i=2
    while [ "${args[i]}" != "--" ] && [ "${args[i]#--}" != "${args[i]}" ]; do
        command+=("${args[i]}" "${args[i+1]}")
        i=$((i + 2))
    done
    while [ "${args[i]}" != "--" ]; do
        i=$((i + 1))
    done
    "${command[@]}" "${second_steps[@]}" "${args[@]:i}"
}

#!/bin/sh
# Runs a test's command, then removes its user's directory in the system's temporary directory
# (/tmp/$USER, the test's own user: kit_test_environment), which the kit's programs make and keep
# from run to run, the one they make in its place when that is not the user's own
# (/tmp/$USER.XXXXXX), and those of the users the test made from its own for runs of one process
# (/tmp/${USER}_PID), so that no test leaves anything there. Ends with the command's exit status.
#     own_temp.sh COMMAND [ARGUMENT...]
"$@"
status=$?
case "$USER" in
    kittest_* | kitfuzz_*) rm -rf "/tmp/$USER" "/tmp/$USER".* "/tmp/$USER"_* ;;
esac
exit $status

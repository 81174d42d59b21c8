#!/bin/sh
# The "big" or "bigimage" board of prepared_board.sh, driven by the command given; the data it
# made for the run ($HOME/big: 2 GB of sparse files) is removed after the run, whatever its end.
#     big_road.sh big|bigimage COMMAND...
set -u
/bin/sh "$(dirname "$0")/prepared_board.sh" "$@"
status=$?
rm -rf "$HOME/big"
exit $status

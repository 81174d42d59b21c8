#!/bin/sh
# A start of the workbench on fresh settings that hold a user struct S {char c; int n}, a float
# output buffer "outs" of 4 values and a struct buffer "nodes" of 4 values of S read from the
# values file DIR/nodes.csv, which is written here with 7,42 on each line, beside the dumps the
# run expects (expect-42.csv: 42 four times, expect-edited.csv: 43 to 46); the temporary
# directory of the test's user starts empty.
#     struct_road.sh DIR COMMAND...
set -u
dir=$1
shift
csv=$dir/nodes.csv
rm -rf "/tmp/$USER" "$XDG_CONFIG_HOME/Zavik"
mkdir -p "$XDG_CONFIG_HOME/Zavik" "$dir" || exit 1
printf '7,42\n7,42\n7,42\n7,42\n' > "$csv" || exit 1
printf '42\n42\n42\n42\n' > "$dir/expect-42.csv" || exit 1
printf '43\n44\n45\n46\n' > "$dir/expect-edited.csv" || exit 1
cat > "$XDG_CONFIG_HOME/Zavik/Vornak.ini" <<SETTINGS || exit 1
[General]
ClosedSuccesfully=true

[Structs]
User%20Structs\1\StructInfo="S#char;c\$int;n"
User%20Structs\size=1

[Variables]
Buffers\1\Name=outs
Buffers\1\Memory%20space=__global
Buffers\1\Access%20qualifier=NONE
Buffers\1\Data%20type=float
Buffers\1\Buffer%20size=4
Buffers\1\Value=
Buffers\1\Randomize%20buffer%20content=false
Buffers\1\Zero%20buffer%20content=true
Buffers\1\IO%20Mode=1
Buffers\1\Memory%20flags=CL_MEM_READ_WRITE
Buffers\1\Read%20output=true
Buffers\2\Name=nodes
Buffers\2\Memory%20space=__global
Buffers\2\Access%20qualifier=NONE
Buffers\2\Data%20type=S
Buffers\2\Buffer%20size=4
Buffers\2\Value=$csv
Buffers\2\Randomize%20buffer%20content=false
Buffers\2\Zero%20buffer%20content=false
Buffers\2\IO%20Mode=0
Buffers\2\Memory%20flags=CL_MEM_USE_HOST_PTR
Buffers\2\Read%20output=false
Buffers\size=2
SETTINGS
exec "$@"

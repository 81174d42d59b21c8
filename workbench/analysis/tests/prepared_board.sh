#!/bin/sh
# A start of the workbench on the work an earlier run left: settings whose record says that run
# did not end, with its buffers, and that run's autosave, whose one tab has its Analyze Board
# open on a kernel with its buffers bound. Prepared here so that the start depends on no other
# test; then the steps are run by the command given.
#     prepared_board.sh near|endless COMMAND...
# "near": near.cl, kernel near writing o[i] over 1100 work items, o bound to the 1000 ints
# outBuf. "endless": spin.cl, kernel e that never ends while its by-value spin is not 0, a bound
# to the 4 ints aBuf, 4 work items in groups of 1.
set -eu
scenario=$1
shift
temp=/tmp/$USER
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
mkdir -m 700 "$temp"
mkdir -p "$XDG_CONFIG_HOME/Zavik"
case "$scenario" in
near)
    tab=near.cl
    buffer=outBuf
    count=1000
    code='__kernel void near(__global int* o) { o[get_global_id(0)] = 7; }\n'
    board='VNSelectedKernel=near
VNCache=&near$o$int*$__global$NONE
VNVarsByKernel=near#o&0&outBuf
VNGroupSizes="1100;1;1;0;Auto;Auto"' ;;
endless)
    tab=spin.cl
    buffer=aBuf
    count=4
    code='__kernel void e(__global int* a, int spin) {\n  int i = get_global_id(0);\n  if (spin) { for (;;) { a[i] += 1; } }\n  a[i] = 5;\n}\n'
    board='VNSelectedKernel=e
VNCache=&e$a;spin$int*;int$__global;__private$NONE;NONE
VNVarsByKernel=e#a&0&aBuf;spin&&
VNGroupSizes="4;1;1;1;Auto;Auto"' ;;
*)
    echo "usage: prepared_board.sh near|endless COMMAND..." >&2
    exit 2 ;;
esac
cat >"$store" <<INI
[General]
ClosedSuccesfully=false

[RYXMainWindow]
SaveSessionEnabled=true

[Variables]
Buffers\\1\\Name=$buffer
Buffers\\1\\Memory%20space=__global
Buffers\\1\\Access%20qualifier=NONE
Buffers\\1\\Data%20type=int
Buffers\\1\\Buffer%20size=$count
Buffers\\1\\Value=
Buffers\\1\\Zero%20buffer%20content=true
Buffers\\1\\IO%20Mode=2
Buffers\\1\\Memory%20flags=CL_MEM_USE_HOST_PTR
Buffers\\1\\Read%20output=true
Buffers\\size=1
Images\\size=0
Samplers\\size=0
INI
{
    printf '[VNSession]\nVNTabs\\size=2\nVNTabs\\2\\IsUntitled=true\n'
    printf 'VNTabs\\2\\TabName=%s\nVNTabs\\2\\TabCode="%s"\n' "$tab" "$code"
    printf 'VNTabs\\2\\VNFacadeVisible=true\nVNTabs\\2\\VNServerActive=true\n'
    printf '%s\n' "$board" | sed 's/^/VNTabs\\2\\/'
    printf 'VNTabs\\2\\VNIterations=2\nActiveTab=%s\n' "$tab"
} >"$temp/vnautosave-board.vnses"
exec "$@"

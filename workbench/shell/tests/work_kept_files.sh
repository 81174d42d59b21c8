#!/bin/sh
# The files of the Vornak64 runs that must keep the user's work, made before a run and compared
# after it.
#     work_kept_files.sh prepare binary|removed|mark|fifo|exports DIR [PROGRAM]
#     work_kept_files.sh prepare restore DIR
#     work_kept_files.sh check binary|removed|mark|fifo|exports DIR
#     work_kept_files.sh run binary|removed|mark|fifo|exports|restore DIR [PROGRAM] -- COMMAND...
# "binary" copies PROGRAM (an ELF program) as DIR/prog.cl; "removed" and "mark" write a kernel
# (gone2.cl, mark.cl). Each keeps a reference copy beside it, and "check" succeeds when the file
# holds exactly the reference's bytes. "fifo" makes the named pipe DIR/pipe.cl, which "check"
# finds still there. "exports" makes DIR/k.ll and DIR/prog.ir, which "check" finds replaced by a
# build's LLVM text and program binary. "restore" leaves, in the settings and the temporary
# directory of the environment, a run that did not end, a float buffer bufA, and an autosave
# whose tab's board has its server, kernel add and bufA bound, with a port range of this run's
# own given the wrong way round. "run" prepares, runs COMMAND (the run of the program) and, where
# there is a copy to compare with, checks: every run starts from its own files, so that a run can
# be repeated and needs no other test.
set -eu
if [ "$1" = run ]; then
    scenario=$2
    dir=$3
    shift 3
    program=
    if [ "$1" != -- ]; then
        program=$1
        shift
    fi
    shift
    /bin/sh "$0" prepare "$scenario" "$dir" ${program:+"$program"}
    "$@"
    if [ "$scenario" != restore ]; then
        /bin/sh "$0" check "$scenario" "$dir"
    fi
    exit 0
fi
mode=$1
scenario=$2
dir=$3
case "$mode.$scenario" in
prepare.binary)
    rm -rf "$dir" && mkdir -p "$dir"
    cp "$4" "$dir/prog.cl"
    cp "$4" "$dir/prog.ref" ;;
prepare.removed)
    rm -rf "$dir" && mkdir -p "$dir"
    printf '__kernel void kept_after_removal(__global int* a) { a[0] = 1; }\n' >"$dir/gone2.cl"
    cp "$dir/gone2.cl" "$dir/gone2.ref" ;;
prepare.mark)
    rm -rf "$dir" && mkdir -p "$dir"
    printf '__kernel void marked(__global int* a) { a[0] = 2; }\n' >"$dir/mark.cl"
    cp "$dir/mark.cl" "$dir/mark.ref" ;;
prepare.exports)
    rm -rf "$dir" && mkdir -p "$dir"
    printf 'old llvm\n' >"$dir/k.ll"
    printf 'old binary\n' >"$dir/prog.ir" ;;
prepare.fifo)
    rm -rf "$dir" && mkdir -p "$dir"
    mkfifo "$dir/pipe.cl" ;;
prepare.restore)
    # Ports the port fields take, apart from those of the other tests.
    low=$((4000 + $$ % 60 * 16))
    high=$((low + 16))
    temp=/tmp/$USER
    rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
    mkdir -m 700 "$temp"
    mkdir -p "$XDG_CONFIG_HOME/Zavik"
    cat >"$XDG_CONFIG_HOME/Zavik/Vornak.ini" <<INI
[General]
ClosedSuccesfully=false

[RYXMainWindow]
SaveSessionEnabled=true

[Variables]
Buffers\\1\\Name=bufA
Buffers\\1\\Memory%20space=__global
Buffers\\1\\Access%20qualifier=NONE
Buffers\\1\\Data%20type=float
Buffers\\1\\Buffer%20size=4
Buffers\\1\\Value=
Buffers\\1\\IO%20Mode=0
Buffers\\1\\Memory%20flags=CL_MEM_READ_WRITE
Buffers\\size=1
Images\\size=0
Samplers\\size=0
INI
    cat >"$temp/vnautosave-reversed.vnses" <<INI
[VNSession]
VNTabs\\size=2
VNTabs\\2\\IsUntitled=true
VNTabs\\2\\TabName=board.cl
VNTabs\\2\\TabCode="__kernel void add(__global float* a, __global float* b) { b[0] = a[0]; }\\n"
VNTabs\\2\\TabOpt1=true
VNTabs\\2\\TabOpt5=true
VNTabs\\2\\TabOpt13=$high
VNTabs\\2\\TabOpt14=$low
VNTabs\\2\\VNFacadeVisible=true
VNTabs\\2\\VNServerActive=true
VNTabs\\2\\VNSelectedKernel=add
VNTabs\\2\\VNCache=&add\$a;b\$float*;float*\$__global;__global\$NONE;NONE
VNTabs\\2\\VNVarsByKernel=add#a&0&bufA;b&&
VNTabs\\2\\VNGroupSizes="1;1;1;1;1;1"
VNTabs\\2\\VNIterations=1
ActiveTab=board.cl
INI
    # Written a while ago: a window that still ran would have written it again within the minute.
    touch -d '10 minutes ago' "$temp/vnautosave-reversed.vnses"
    ;;
check.binary) cmp "$dir/prog.cl" "$dir/prog.ref" ;;
check.removed) cmp "$dir/gone2.cl" "$dir/gone2.ref" ;;
check.mark) cmp "$dir/mark.cl" "$dir/mark.ref" ;;
check.fifo) test -p "$dir/pipe.cl" ;;
check.exports)
    # The files asked about were written, and no file of the names as typed.
    ls "$dir"
    grep -q '^define' "$dir/k.ll" && [ "$(head -c 4 "$dir/prog.ir")" = CLPC ] &&
        [ ! -e "$dir/k" ] && [ ! -e "$dir/prog" ] ;;
*)
    echo "usage: work_kept_files.sh prepare|check binary|removed|mark|fifo|exports|restore DIR ..." >&2
    exit 2 ;;
esac

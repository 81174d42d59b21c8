#!/bin/sh
# A start of the workbench on the work an earlier run left: settings whose record says that run
# did not end, with its buffers, and that run's autosave, whose one tab (two for "twotabs") has
# its Analyze Board open on a kernel with its buffers (or images) bound. Prepared here so that the
# start depends on no other test; then the steps are run by the command given.
#     prepared_board.sh near|endless|gemm|image|twotabs COMMAND...
# "near": near.cl, kernel near writing o[i] over 1100 work items (local sizes Auto), o bound to
# the 1000 ints outBuf. "endless": spin.cl, kernel e that never ends while its by-value spin is
# not 0, a bound to the 4 ints aBuf, 4 work items in groups of 1. "gemm": gemm.cl, the matrix product
# c = alpha a b + beta c of 16 x 8 and 8 x 24 floats given in values files under $HOME/gemm, a
# and b inputs, c in-out, alpha 1.5, beta 0.5, over 24 x 16 work items in every local size, one
# iteration; beside the values, c-once.csv holds c after one run, as the dumps write it.
# "image": paint.cl, kernel paint writing the 64 x 48 output images dst (CL_RGBA / CL_FLOAT: red
# x / 63, green y / 47, blue 2 - x / 16, alpha 1) and grey (CL_R / CL_UNORM_INT8: (x + y) / 110),
# in groups of 8 x 8.
# "twotabs": two tabs, add.cl (the active one) and sub.cl, of one kernel vec(a, b, c, spin) over
# 4096 work items in groups of 64, one iteration, both with a and b bound to the inputs a (4096
# floats of 1000.5, in $HOME/twotabs/a.csv) and b (4096 of 0.25), c to the output c and spin to
# 1500000 (a loop that leaves the value as it is and makes each run last): add.cl's kernel
# writes a + b (1000.75), sub.cl's a - b (1000.25).
set -eu
scenario=$1
shift
temp=/tmp/$USER
store=$XDG_CONFIG_HOME/Zavik/Vornak.ini
rm -rf "$temp" "$XDG_CONFIG_HOME/Zavik"
mkdir -m 700 "$temp"
mkdir -p "$XDG_CONFIG_HOME/Zavik"
buffers=
buffer_count=0
images=
image_count=0
iterations=2
# A second tab: its name, code and board lines, as for the first.
tab2=
# add_buffer NAME TYPE COUNT IO-MODE VALUE
add_buffer() {
    buffer_count=$((buffer_count + 1))
    n=$buffer_count
    buffers="${buffers}Buffers\\$n\\Name=$1
Buffers\\$n\\Memory%20space=__global
Buffers\\$n\\Access%20qualifier=NONE
Buffers\\$n\\Data%20type=$2
Buffers\\$n\\Buffer%20size=$3
Buffers\\$n\\Value=$5
Buffers\\$n\\Zero%20buffer%20content=$([ -z "$5" ] && echo true || echo false)
Buffers\\$n\\IO%20Mode=$4
Buffers\\$n\\Memory%20flags=CL_MEM_USE_HOST_PTR
Buffers\\$n\\Read%20output=true
"
}
# add_image NAME CHANNEL-TYPE CHANNEL-ORDER WIDTH HEIGHT: a write-only output image
add_image() {
    image_count=$((image_count + 1))
    n=$image_count
    images="${images}Images\\$n\\Name=$1
Images\\$n\\Value=
Images\\$n\\Access%20qualifier=__write_only
Images\\$n\\width=$4
Images\\$n\\height=$5
Images\\$n\\Channel%20data%20type=$2
Images\\$n\\Channel%20order=$3
Images\\$n\\IO%20Mode=1
Images\\$n\\Memory%20flags=CL_MEM_READ_WRITE
Images\\$n\\Read%20output=true
"
}
case "$scenario" in
near)
    tab=near.cl
    add_buffer outBuf int 1000 2 ""
    code='__kernel void near(__global int* o) { o[get_global_id(0)] = 7; }\n'
    board='VNSelectedKernel=near
VNCache="&near$o$int*$__global$NONE"
VNVarsByKernel="near#o&0&outBuf"
VNGroupSizes="1100;1;1;Auto;Auto;Auto"' ;;
endless)
    tab=spin.cl
    add_buffer aBuf int 4 2 ""
    code='__kernel void e(__global int* a, int spin) {\n  int i = get_global_id(0);\n  if (spin) { for (;;) { a[i] += 1; } }\n  a[i] = 5;\n}\n'
    board='VNSelectedKernel=e
VNCache="&e$a;spin$int*;int$__global;__private$NONE;NONE"
VNVarsByKernel="e#a&0&aBuf;spin&&"
VNGroupSizes="4;1;1;1;Auto;Auto"' ;;
gemm)
    tab=gemm.cl
    values=$HOME/gemm
    rm -rf "$values" && mkdir -p "$values"
    # Small whole values: every sum is exact whatever the order of its terms.
    awk 'BEGIN { for (x = 0; x < 128; x++) print (x * 3) % 7 - 3 }' >"$values/a.csv"
    awk 'BEGIN { for (x = 0; x < 192; x++) print (x * 5) % 7 - 3 }' >"$values/b.csv"
    awk 'BEGIN { for (x = 0; x < 384; x++) print (x * 2) % 7 - 3 }' >"$values/c.csv"
    awk 'BEGIN {
        for (i = 0; i < 16; i++) for (j = 0; j < 24; j++) {
            v = 0.5 * (((i * 24 + j) * 2) % 7 - 3)
            for (k = 0; k < 8; k++) v += 1.5 * (((i * 8 + k) * 3) % 7 - 3) * (((k * 24 + j) * 5) % 7 - 3)
            printf "%g\n", v
        }
    }' >"$values/c-once.csv"
    add_buffer a float 128 0 "$values/a.csv"
    add_buffer b float 192 0 "$values/b.csv"
    add_buffer c float 384 2 "$values/c.csv"
    code='typedef float DATA_TYPE;\n__kernel void gemm(__global DATA_TYPE* a, __global DATA_TYPE* b, __global DATA_TYPE* c, DATA_TYPE alpha, DATA_TYPE beta, int ni, int nj, int nk) {\n  int j = get_global_id(0);\n  int i = get_global_id(1);\n  if (i < ni && j < nj) {\n    c[i * nj + j] *= beta;\n    for (int k = 0; k < nk; k++) {\n      c[i * nj + j] += alpha * a[i * nk + k] * b[k * nj + j];\n    }\n  }\n}\n'
    board='VNSelectedKernel=gemm
VNCache="&gemm$a;b;c;alpha;beta;ni;nj;nk$DATA_TYPE*;DATA_TYPE*;DATA_TYPE*;DATA_TYPE;DATA_TYPE;int;int;int$__global;__global;__global;__private;__private;__private;__private;__private$NONE;NONE;NONE;NONE;NONE;NONE;NONE;NONE$float*;float*;float*;float;float;int;int;int"
VNVarsByKernel="gemm#a&0&a;b&0&b;c&0&c;alpha&4&1.5;beta&4&0.5;ni&4&16;nj&4&24;nk&4&8"
VNGroupSizes="24;16;1;Auto;Auto;1"'
    iterations=1 ;;
image)
    tab=paint.cl
    add_image dst CL_FLOAT CL_RGBA 64 48
    add_image grey CL_UNORM_INT8 CL_R 64 48
    code='__kernel void paint(__write_only image2d_t dst, __write_only image2d_t grey) {\n  int2 p = (int2)(get_global_id(0), get_global_id(1));\n  write_imagef(dst, p, (float4)(p.x / 63.0f, p.y / 47.0f, 2.0f - p.x / 16.0f, 1.0f));\n  write_imagef(grey, p, (float4)((p.x + p.y) / 110.0f, 0.0f, 0.0f, 1.0f));\n}\n'
    board='VNSelectedKernel=paint
VNCache="&paint$dst;grey$image2d_t;image2d_t$__global;__global$WRITE_ONLY;WRITE_ONLY"
VNVarsByKernel="paint#dst&2&dst;grey&2&grey"
VNGroupSizes="64;48;1;8;8;1"'
    iterations=1 ;;
twotabs)
    # About a second and a half of the kernel on this machine's cores: a run of the one tab
    # lasts while the other's starts.
    spin=1500000
    values=$HOME/twotabs
    rm -rf "$values" && mkdir -p "$values"
    awk 'BEGIN { for (x = 0; x < 4096; x++) print 1000.5 }' >"$values/a.csv"
    awk 'BEGIN { for (x = 0; x < 4096; x++) print 0.25 }' >"$values/b.csv"
    add_buffer a float 4096 0 "$values/a.csv"
    add_buffer b float 4096 0 "$values/b.csv"
    add_buffer c float 4096 2 ""
    tab=add.cl
    code='__kernel void vec(__global float* a, __global float* b, __global float* c, int spin) {\n  int i = get_global_id(0);\n  float s = a[i];\n  for (int k = 0; k < spin; k++) {\n    s = s * 0.5f + a[i] * 0.5f;\n  }\n  c[i] = s + b[i];\n}\n'
    board='VNSelectedKernel=vec
VNCache="&vec$a;b;c;spin$float*;float*;float*;int$__global;__global;__global;__private$NONE;NONE;NONE;NONE"
VNVarsByKernel="vec#a&0&a;b&0&b;c&0&c;spin&4&SPIN"
VNGroupSizes="4096;1;1;64;1;1"'
    tab2=sub.cl
    code2=$(printf '%s' "$code" | sed 's/s + b\[i\]/s - b[i]/')
    board=$(printf '%s' "$board" | sed "s/SPIN/$spin/")
    board2=$board
    iterations=1 ;;
*)
    echo "usage: prepared_board.sh near|endless|gemm|image|twotabs COMMAND..." >&2
    exit 2 ;;
esac
cat >"$store" <<INI
[General]
ClosedSuccesfully=false

[RYXMainWindow]
SaveSessionEnabled=true

[Variables]
${buffers}Buffers\\size=$buffer_count
${images}Images\\size=$image_count
Samplers\\size=0
INI
# tab_lines ENTRY NAME CODE BOARD: one tab of the session (entry 1 holds the link options).
tab_lines() {
    printf 'VNTabs\\%s\\IsUntitled=true\n' "$1"
    printf 'VNTabs\\%s\\TabName=%s\nVNTabs\\%s\\TabCode="%s"\n' "$1" "$2" "$1" "$3"
    printf 'VNTabs\\%s\\VNFacadeVisible=true\nVNTabs\\%s\\VNServerActive=true\n' "$1" "$1"
    printf '%s\n' "$4" | sed "s/^/VNTabs\\\\$1\\\\/"
    printf 'VNTabs\\%s\\VNIterations=%s\n' "$1" "$iterations"
}
{
    printf '[VNSession]\nVNTabs\\size=%s\n' "$([ -n "$tab2" ] && echo 3 || echo 2)"
    tab_lines 2 "$tab" "$code" "$board"
    [ -z "$tab2" ] || tab_lines 3 "$tab2" "$code2" "$board2"
    printf 'ActiveTab=%s\n' "$tab"
} >"$temp/vnautosave-board.vnses"
# Written a while ago: a window that still ran would have written it again within the minute.
touch -d '10 minutes ago' "$temp/vnautosave-board.vnses"
exec "$@"

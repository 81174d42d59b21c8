#!/usr/bin/env bash
# The command lines README.md shows, run as written (each must still be in the README word for
# word), checked against what the README says they print and write. The two commands at its top
# are run elsewhere: scripts/run-kit.sh by support_run_kit_workbench_test, and
# scripts/run-tests.sh is the test run itself.
#   readme_commands_test.sh SOURCE BUILD
# Runs with the tests' environment: the kit's vendors directory in OCL_ICD_VENDORS, the test's own
# USER and HOME, and the kit's bin/ directory in KIT_BIN_DIR.
set -uo pipefail
source=$1
build=$2
readme=$source/README.md
fail() { echo "FAILED: $*"; exit 1; }
# The README, or a topic of docs/ it links to, still shows `text` word for word (a line break
# counting as a blank).
readme_words=$(cat "$readme" "$source"/docs/*.md | tr -s '[:space:]' ' ')
shown() {
    local words
    words=$(tr -s '[:space:]' ' ' <<<"$1")
    words=${words% }
    [[ "$readme_words" == *"$words"* ]] || fail "the README no longer shows: $1"
}
# Runs a command line as a shell reads it from the README, printing it and what it printed.
run() {
    echo "\$ $1"
    output=$(bash -c "$1" 2>&1)
    status=$?
    echo "$output"
    echo "(exit status $status)"
}
expect_line() { grep -qx -- "$1" <<<"$output" || fail "no line \"$1\" in what it printed"; }

scratch=$(mktemp -d) || exit 1
server=
cleanup() {
    [ -z "$server" ] || { kill -KILL "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
    rm -rf "$scratch"
}
trap cleanup EXIT
# "With the kit's bin/ on PATH and OCL_ICD_VENDORS set": the environment has the second.
export PATH="$KIT_BIN_DIR:$PATH"
[ -n "${OCL_ICD_VENDORS:-}" ] || fail "OCL_ICD_VENDORS is not set"
# The examples are copied, so that the outputs written beside them stay out of the checkout.
cp -r "$source/examples" "$scratch/" && cd "$scratch" || fail "cannot copy the examples"

# The build: the log on the terminal, with the device and the result; the LLVM and the assembly
# beside the input.
line='ryx64 -cmd=build -input=examples/vector_add.cl -llvm -asm'
shown "$line"
run "$line"
[ "$status" -eq 0 ] || fail "exit status $status"
expect_line 'OpenCL Zavik CPU device was found!'
grep -q '^Device name: .' <<<"$output" || fail "the device is not named"
expect_line 'Build succeeded!'
grep -q '^define .*@vector_add(' examples/vector_add.ll || fail "no optimised LLVM of the kernel"
[ -s examples/vector_add.asm ] || fail "no assembly"
[ ! -e examples/vector_add.log ] || fail "a log file was written without -output"

# -output: the same log in examples/vector_add.log in place of the terminal.
shown '`-output` writes the log to `examples/vector_add.log` in place'
run "$line -output"
[ "$status" -eq 0 ] && [ -z "$output" ] || fail "-output still printed, or failed"
grep -qx 'Build succeeded!' examples/vector_add.log || fail "no log in examples/vector_add.log"

# An output's own path in an existing directory.
shown '(`-llvm=/tmp/k.ll`)'
run "ryx64 -cmd=build -input=examples/vector_add.cl -llvm=$scratch/k.ll"
grep -q '^define .*@vector_add(' "$scratch/k.ll" || fail "-llvm=PATH wrote no LLVM there"

shown '`ryx64 -help` lists the commands and options'
run 'ryx64 -help'
for option in '-cmd=<command>' '-input=<input_file_path>' '-output[=<output_file_path>]' \
              '-llvm[=<file_path>]' '-asm[=<file_path>]' '-bo[="<build_options>"]'; do
    grep -qF -- "$option" <<<"$output" || fail "-help does not list $option"
done

# An include folder with a blank, quoted as the README quotes it (in a folder of the test's).
shown "-bo='-I \"/my kernels/inc\"'"
mkdir -p "$scratch/my kernels/inc" &&
    echo '#define SCALE 3' >"$scratch/my kernels/inc/scale.h" &&
    printf '#include "scale.h"\n__kernel void scaled(__global int* a) { a[0] *= SCALE; }\n' \
        >"$scratch/scaled.cl" || fail "cannot write the include fixture"
run "ryx64 -cmd=build -input=scaled.cl -bo='-I \"$scratch/my kernels/inc\"'"
expect_line 'Build succeeded!'

# Options that end in a lone backslash are refused with one line and exit status 5; a log that
# cannot be written ends with 7.
shown "(\`-bo='-DX=abc\\'\`) is refused with one line (exit status 5)"
run "ryx64 -cmd=build -input=examples/vector_add.cl -bo='-DX=abc\\'"
[ "$status" -eq 5 ] && [ "$(wc -l <<<"$output")" -eq 1 ] || fail "the backslash was not refused"
# So is an option missing its value, in the words the README quotes.
shown "(\`-bo=-D\`: \"Incorrect usage of the -BO option: argument to '-D' is missing (expected 1 value)\")"
run "ryx64 -cmd=build -input=examples/vector_add.cl -bo=-D"
[ "$status" -eq 5 ] || fail "the option missing its value was not refused"
expect_line "Incorrect usage of the -BO option: argument to '-D' is missing (expected 1 value)"
shown '7: the log file of `-output=` could not be written (`-output=/nodir/b.log`)'
run 'ryx64 -cmd=build -input=examples/vector_add.cl -output=/nodir/b.log'
[ "$status" -eq 7 ] || fail "a log that cannot be written ended with $status"

# A directory as input is refused at once, with exit status 3.
shown 'a directory, FIFO or device,'
run 'ryx64 -cmd=build -input=examples'
[ "$status" -eq 3 ] || fail "a directory as input ended with $status"

# Without OCL_ICD_VENDORS: the kit's platform is not found, and the variable is named.
run "env -u OCL_ICD_VENDORS $line"
grep -qF "Failed to get platform id...: the kit's platform \"Zavik(R) OpenCL\" was not found (set OCL_ICD_VENDORS=" <<<"$output" ||
    fail "no word of the kit's platform and OCL_ICD_VENDORS"
expect_line 'Build failed!'
shown "the log says \"Failed to get platform id...: the kit's platform"

# The server: its line, listening on 127.0.0.1 only, until it is ended. Port 6000 as written
# when it is free here; another free one otherwise.
port=6000
line='VNServer64 6000'
shown "\`$line\` prints"
if ! python3 -c 'import socket; socket.socket().bind(("127.0.0.1", 6000))' 2>/dev/null; then
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    echo "port 6000 is taken here: port $port in its place"
    line="VNServer64 $port"
fi
echo "\$ $line"
bash -c "exec $line" >"$scratch/server.out" 2>&1 &
server=$!
# Its listening socket, as the kernel lists it (a connection would be logged by the server).
hex=$(printf '%04X' "$port")
listening=
for _ in $(seq 200); do
    listening=$(awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $2 }' \
                /proc/net/tcp /proc/net/tcp6)
    [ -z "$listening" ] || break
    sleep 0.1
done
cat "$scratch/server.out"
[ "$(cat "$scratch/server.out")" = "Starting server on port $port" ] || fail "not the starting line"
echo "listening on: $listening"
[ "$listening" = "0100007F:$hex" ] || fail "not listening on 127.0.0.1 alone"
kill -TERM "$server"
wait "$server"
server=
[ ! -e "/tmp/$USER/VNError$port.log" ] || fail "the log of an ordinary end stayed"

for port in abc 70000; do
    shown "\`VNServer64 $port\`"
    run "VNServer64 $port"
    [ "$status" -eq 1 ] || fail "port $port ended with $status"
    expect_line 'Usage: VNServer <port>'
done

# The installed tree is the one the README draws.
shown 'cmake --install build --prefix DIR'
ln -s "$build" "$scratch/build" || fail "cannot link the build tree"
run "cmake --install build --prefix $scratch/installed"
[ "$status" -eq 0 ] || fail "the install failed"
for file in bin/Vornak64 bin/VNServer64 bin/ryx64 bin/Halvex bin/llvm-dis bin/llc \
            bin/opencl_spir32.pch bin/opencl_spir64.pch lib64/libzavikocl.so \
            etc/OpenCL/vendors/zavikocl.icd share/doc/vornak/README.md; do
    [ -e "$scratch/installed/$file" ] || fail "$file is not installed"
done
[ "$(readlink "$scratch/installed/bin/ryx64.exe")" = ryx64 ] || fail "ryx64.exe is no link to ryx64"
cmp -s "$readme" "$scratch/installed/share/doc/vornak/README.md" || fail "another README installed"
# Every topic the README links to is in the source tree and installed beside it, where the Help
# window follows the link.
mapfile -t topics < <(grep -o '](docs/[^)#]*' "$readme" | cut -c3- | sort -u)
[ "${#topics[@]}" -gt 0 ] || fail "the README links to no topic"
for topic in "${topics[@]}"; do
    [ -f "$source/$topic" ] || fail "the README links to $topic, which is missing"
    cmp -s "$source/$topic" "$scratch/installed/share/doc/vornak/$topic" || fail "$topic is not installed"
done

# What the kit wrote, removed as the README says: the temporary directory, and the runtime's cache
# in its default place (the build above used the tests' cache).
run "env -u POCL_CACHE_DIR -u XDG_CACHE_HOME ryx64 -cmd=build -input=examples/vector_add.cl"
[ -d "$HOME/.cache/pocl/kcache" ] || fail "no runtime cache in its default place"
[ -d "/tmp/$USER" ] || fail "no temporary directory"
line='rm -rf /tmp/${USER:-$(id -un)} ~/.config/Zavik ~/.cache/pocl/kcache'
shown "\`$line\`"

# Every removal the README quotes, as a shell expands it with USER unset, empty and set, names
# neither /tmp, nor / nor the home directory.
home=$(realpath -m -- "$HOME")
mapfile -t removals < <(grep -o '`rm -rf [^`]*`' <<<"$readme_words" | tr -d '`')
[ "${#removals[@]}" -gt 0 ] || fail "the README quotes no rm -rf"
for removal in "${removals[@]}"; do
    for user in unset empty set; do
        case $user in
        unset) environment=(env -u USER) ;;
        empty) environment=(env USER=) ;;
        set) environment=(env) ;;
        esac
        expanded=$("${environment[@]}" bash -c "set -- ${removal#rm -rf }; printf '%s\n' \"\$@\"") ||
            fail "cannot expand: $removal"
        echo "$removal with USER $user: $(tr '\n' ' ' <<<"$expanded")"
        while read -r word; do
            case $(realpath -m -- "$word") in
            / | /tmp | "$home") fail "$removal removes $word with USER $user" ;;
            esac
        done <<<"$expanded"
    done
done

run "$line"
[ ! -e "/tmp/$USER" ] && [ ! -e "$HOME/.cache/pocl/kcache" ] || fail "something stayed"
echo "passed"

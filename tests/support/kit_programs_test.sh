#!/usr/bin/env bash
# The run command's build (the kit_programs target) makes the kit tree and nothing else: every
# program and library it links lands in the kit tree, the workbench and its server among them, so
# no test, test stand-in or benchmark is built before the window opens.
#   kit_programs_test.sh NINJA BUILD
set -uo pipefail
ninja=$1
build=$2
fail() { echo "FAILED: $*"; exit 1; }
commands=$("$ninja" -C "$build" -t commands kit_programs) || fail "no build plan of kit_programs"
# What the compile and link commands write, objects aside, relative to the build tree.
outputs=$(grep -o -- ' -o [^ ]*' <<<"$commands" | sed -e 's/^ -o //' -e "s|^$build/||" |
          grep -v '\.o$' | sort -u)
echo "$outputs"
for made in kit/bin/Vornak64 kit/bin/VNServer64 kit/bin/ryx64 kit/lib64/libzavikocl.so; do
  grep -qx "$made" <<<"$outputs" || fail "$made is not built"
done
others=$(grep -v '^kit/' <<<"$outputs")
[ -z "$others" ] || fail "built outside the kit tree: $others"
echo "passed"

#!/usr/bin/env bash
# Installs what is missing, builds the kit and runs its main program with the
# kit's OpenCL platform registered. Nothing is written outside the build tree
# except the per-user temporary directory the programs use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
build="$root/build"
kit="$build/kit"
export OCL_ICD_VENDORS="$kit/etc/OpenCL/vendors"
export PATH="$kit/bin:$PATH"

if [ -x "$kit/bin/Vornak64" ]; then
  exec "$kit/bin/Vornak64" "$@"
elif [ -x "$kit/bin/ryx64" ]; then
  # No workbench yet: build the bundled example kernel with the offline compiler.
  out="$build/example-output"
  mkdir -p "$out"
  echo "Building examples/vector_add.cl with ryx64; outputs in $out"
  "$kit/bin/ryx64" -cmd=build -input="$root/examples/vector_add.cl" \
    -output="$out/vector_add.log" -llvm="$out/vector_add.ll" -asm="$out/vector_add.s" "$@"
  cat "$out/vector_add.log"
else
  echo "The kit is built in $kit; it has no program to run yet."
  ls -l "$kit/bin" "$kit/lib64"
fi

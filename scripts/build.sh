#!/usr/bin/env bash
# Configures and builds the kit. Usage: scripts/build.sh [--sanitize] [--programs]
# The kit tree lands in build/kit (build-asan/kit with --sanitize). With --programs only the kit
# tree is built (its programs and their libraries), no tests and no benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
flags=()
targets=()
for option in "$@"; do
  case "$option" in
    --sanitize)
      build="$root/build-asan"
      flags+=(-DKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
      ;;
    --programs) targets+=(--target kit_programs) ;;
    *) echo "Usage: $0 [--sanitize] [--programs]" >&2; exit 2 ;;
  esac
done
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$(nproc)" "${targets[@]}"

#!/usr/bin/env bash
# Configures and builds the kit. Usage: scripts/build.sh [--sanitize]
# The kit tree lands in build/kit (build-asan/kit with --sanitize).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build="$root/build-asan"
  flags+=(-DKIT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}"
cmake --build "$build" -j "$(nproc)"

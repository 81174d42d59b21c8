#!/usr/bin/env bash
# Installs what is missing, builds the kit and its tests, and runs every test.
# Usage: scripts/run-tests.sh [--sanitize]   (ASan + UBSan build in build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=$(bash "$root/scripts/build.sh" "$@" | tail -n 1)
cd "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
ctest --output-on-failure -j "$(nproc)"

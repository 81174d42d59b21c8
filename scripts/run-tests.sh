#!/usr/bin/env bash
# Installs what is missing, builds the kit and its tests, and runs every test.
# Usage: scripts/run-tests.sh [--sanitize]   (ASan + UBSan build in build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$@"
build="$root/build"
[ "${1:-}" = "--sanitize" ] && build="$root/build-asan"
cd "$build"
ctest --output-on-failure -j "$(nproc)"

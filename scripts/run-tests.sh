#!/usr/bin/env bash
# Installs what is missing, builds the kit and its tests, and runs every test:
# first in the normal build (build/), then in the ASan + UBSan build (build-asan/).
# Usage: scripts/run-tests.sh [--no-sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

run() { # build-option, build directory
  bash "$root/scripts/build.sh" $1
  (cd "$2" && ctest --output-on-failure -j "$(nproc)")
}

run "" "$root/build"
if [ "${1:-}" != "--no-sanitize" ]; then
  run --sanitize "$root/build-asan"
fi

#!/usr/bin/env bash
# Installs what is missing, builds the kit and its tests, and runs every test:
# first in the normal build (build/), then in the ASan + UBSan build (build-asan/).
# Usage: scripts/run-tests.sh [--no-sanitize]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

run() { # build-option, build directory
  bash "$root/scripts/build.sh" $1
  # A failed test runs once more: under heavy parallel load the CPU runtime underneath the kit's
  # OpenCL driver occasionally aborts in its own compiler locking (a known, open problem); a test
  # that fails twice fails the run.
  (cd "$2" && ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2)
}

run "" "$root/build"
if [ "${1:-}" != "--no-sanitize" ]; then
  run --sanitize "$root/build-asan"
fi

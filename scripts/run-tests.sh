#!/usr/bin/env bash
# Installs what is missing, checks that the sources are formatted as .clang-format says,
# builds the kit and its tests, and runs every test: first in the normal build (build/), then in the ASan + UBSan build (build-asan/),
# then the fuzz harnesses in a clang build of their own (build-fuzz/), each for about a minute.
# Usage: scripts/run-tests.sh [--no-sanitize] [--no-fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=1
fuzz=1
for option in "$@"; do
  case "$option" in
    --no-sanitize) sanitize=0 ;;
    --no-fuzz) fuzz=0 ;;
    *) echo "Usage: $0 [--no-sanitize] [--no-fuzz]" >&2; exit 2 ;;
  esac
done
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/check-format.sh"

run() { # build-option, build directory
  bash "$root/scripts/build.sh" $1
  (cd "$2" && ctest --output-on-failure -j "$(nproc)")
}

run "" "$root/build"
if [ "$sanitize" = 1 ]; then
  run --sanitize "$root/build-asan"
fi
if [ "$fuzz" = 1 ]; then
  # Only what the harnesses link is built; a crash, leak or hang of any harness fails the run.
  cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang-15 \
        -DCMAKE_CXX_COMPILER=clang++-15 -DKIT_FUZZ=ON -DKIT_TESTS=OFF
  cmake --build "$root/build-fuzz" -j "$(nproc)" --target fuzz
  (cd "$root/build-fuzz" && ctest --output-on-failure -j "$(nproc)")
fi

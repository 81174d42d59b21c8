#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, run and test, and what
# the benchmarks compare against (oclgrind, also the debugger tests' oracle).
# The only place that names packages. Skips what is already present and
# uses sudo only when not running as root. --bench (the benchmarks' target)
# installs the same.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers clinfo
  clang-15 llvm-15 llvm-15-dev clang-format-15
  qt6-base-dev qt6-base-dev-tools
  libboost-dev libboost-system-dev libboost-filesystem-dev
  libboost-regex-dev libboost-thread-dev
  valgrind
  xvfb xauth x11-apps imagemagick net-tools adb
  dbus-daemon at-spi2-core python3-pyatspi python3-xlib openbox
  oclgrind
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

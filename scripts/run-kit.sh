#!/usr/bin/env bash
# Installs what is missing, builds the kit's programs and libraries (its tests are built by the
# test command) and starts its workbench Vornak64 with the kit's OpenCL platform registered.
# Nothing is written outside the build tree except the per-user temporary directory and the
# settings the programs use.
#
# The workbench runs on X11 only (the set-up installs Qt's X11 platform, not its Wayland one): on
# the X server DISPLAY names (a Wayland desktop's too), else on a virtual X server of its own,
# where its main window is saved as a screenshot, whose path is printed, and the workbench is
# closed the way a window's close button closes it.
#
# For the script's own test, KIT_RUN_PROGRAM names another windowed program (KIT_RUN_TITLE its
# window title) to start in place of the workbench, without installing or building first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
kit="$build/kit"
program=${KIT_RUN_PROGRAM:-$kit/bin/Vornak64}
title=${KIT_RUN_TITLE:-Vornak for OpenCL API}
if [ -z "${KIT_RUN_PROGRAM:-}" ]; then
  bash "$root/scripts/install-deps.sh"
  bash "$root/scripts/build.sh" --programs
fi
export OCL_ICD_VENDORS="$kit/etc/OpenCL/vendors"
export PATH="$kit/bin:$PATH"

if [ ! -x "$program" ]; then
  echo "No program to start: $program" >&2
  exit 1
fi

# Qt would take a Wayland session's word (XDG_SESSION_TYPE) and look for its Wayland platform.
export QT_QPA_PLATFORM=xcb
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

echo "No display (DISPLAY is not set; the kit runs on X11 only): running $(basename "$program") on a virtual X server."
# One folder per run: the screenshot, the session's log and, when it fails, a screenshot then.
run="$build/run-kit/$(basename "$program")-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$run"
shot="$run/main-window.png"
log="$run/session.log"
# The window appears after the splash picture; the screenshot waits for it to settle.
if /usr/bin/python3 "$root/tests/support/gui_session.py" --timeout 180 --step-timeout 60 \
     --artefacts "$run" "window=$title" sleep=2 "window-shot=$shot" close exit=0 \
     -- "$program" "$@" >"$log" 2>&1; then
  echo "Screenshot of the main window: $shot"
  echo "The workbench was closed again; it ended normally."
else
  echo "The workbench did not run as expected on the virtual X server; its session:" >&2
  cat "$log" >&2
  if [ -f "$run/failure.png" ]; then
    echo "Screenshot at the failure: $run/failure.png" >&2
  fi
  exit 1
fi

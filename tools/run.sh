#!/usr/bin/env bash
# Starts the built program; without a display it starts a virtual one first and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=build/release/pelmar
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the program under Xvfb on :99 (screenshot it with: DISPLAY=:99 import -window root shot.png)"
  exec xvfb-run -n 99 -s "-screen 0 1600x900x24" dbus-run-session -- "$exe"
fi
exec "$exe"

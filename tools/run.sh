#!/usr/bin/env bash
# Starts the built program; without a display it starts a virtual one first and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$PWD/build/release/pelmar
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$exe"; fi
  exec "$exe"
fi

# No display: a virtual one (Xvfb) with a window manager, and a session bus for the tray icon.
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"; rm -f "$fifo"
export DISPLAY=":$number"
trap 'kill $xvfb 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
export NO_AT_BRIDGE=1
echo "run: no display found; the program runs under Xvfb on DISPLAY=$DISPLAY."
echo "run: see it with: DISPLAY=$DISPLAY import -window root shot.png   (or x11vnc -display $DISPLAY)"
echo "run: the tray icon is on this run's private session bus; close hides the window, Ctrl+C ends the program."
dbus-run-session -- bash -c 'openbox --sm-disable >/dev/null 2>&1 & wm=$!; "$0"; code=$?; kill $wm 2>/dev/null; exit $code' "$exe"

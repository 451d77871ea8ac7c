#!/usr/bin/env bash
# GUI tests: the real program under a virtual display (Xvfb + openbox) and a private session
# bus, driven through X11, D-Bus and WebKitWebDriver. Serialised with every other user of the
# gateway port across worktrees, since the program may stop what holds it.
set -euo pipefail
cd "$(dirname "$0")/../.."
export PELMAR_EXE=${PELMAR_EXE:-$PWD/build/asan/pelmar}
if [ ! -x "$PELMAR_EXE" ]; then
  echo "gui: $PELMAR_EXE is not built" >&2
  exit 1
fi
exec flock /tmp/pelmar-port-18789.lock dbus-run-session -- node --test --test-concurrency=1 tests/gui/

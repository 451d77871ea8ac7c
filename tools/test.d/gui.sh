#!/usr/bin/env bash
# GUI tests: the real program under a virtual display (Xvfb + openbox) and a private session
# bus, driven through X11, D-Bus and WebKitWebDriver. Each test file runs in network and pid
# namespaces of its own (tests/gui/run.mjs), so files run side by side and never meet another
# user of the gateway port. `tools/test.d/gui.sh [file ...]` runs the files named.
set -euo pipefail
cd "$(dirname "$0")/../.."
export PELMAR_EXE=${PELMAR_EXE:-$PWD/build/asan/pelmar}
if [ ! -x "$PELMAR_EXE" ]; then
  echo "gui: $PELMAR_EXE is not built" >&2
  exit 1
fi
exec node tests/gui/run.mjs "$@"

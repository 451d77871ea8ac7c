#!/usr/bin/env bash
# The soak (tools/soak.mjs): the real program, the real bundled gateway and the stand-ins in a
# network and pid namespace of their own, on a virtual display. Uses the release build unless
# PELMAR_EXE names another; takes about 13 minutes. Not part of make test.
set -euo pipefail
cd "$(dirname "$0")/.."
export PELMAR_EXE=${PELMAR_EXE:-$PWD/build/release/pelmar}
if [ ! -x "$PELMAR_EXE" ]; then
  echo "soak: $PELMAR_EXE is not built (cmake --preset release && cmake --build --preset release)" >&2
  exit 1
fi
exec unshare --net --pid --fork --mount-proc --kill-child \
  sh -c 'ip link set lo up && exec dbus-run-session -- node tools/soak.mjs'

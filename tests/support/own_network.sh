#!/bin/sh
# Runs a test program in network and pid namespaces of its own, its loopback up, so the ports it
# binds (the gateway's 18789 among them) and the processes it sees are its alone, and whatever it
# started (a detached gateway too) ends with it (see tests/CMakeLists.txt). The shell stays pid 1
# and reaps what is left to it.
exec unshare --net --pid --fork --mount-proc --kill-child -- \
  sh -c 'ip link set lo up || exit 1; "$0" "$@"; exit $?' "$@"

#!/usr/bin/env bash
# quorrel's node tests (node --test) against the sanitizer build of the add-on and of the test
# library. Node itself is not built with AddressSanitizer, so the runtime is preloaded; leak
# detection is off for the node process because Node and V8 keep allocations until exit that
# LeakSanitizer would report as noise (the test library's own counters catch buffer leaks).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${QUORREL_BUILD:-build/asan}
export QUORREL_ADDON=$PWD/$build/runtimes/napi/quorrel.node
export QUORREL_TESTLIB=$PWD/$build/tests/quorrel_core/libquorrel_testlib.so
for f in "$QUORREL_ADDON" "$QUORREL_TESTLIB"; do
  [ -f "$f" ] || { echo "quorrel: missing $f (build the asan preset first)"; exit 1; }
done
preload=()
if nm -D "$QUORREL_ADDON" | grep -c __asan_init >/dev/null; then
  preload=(env "LD_PRELOAD=$(gcc -print-file-name=libasan.so)" "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
fi
"${preload[@]}" node --test runtimes/test/*.test.cjs

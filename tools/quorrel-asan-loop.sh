#!/usr/bin/env bash
# On demand (too slow for CI): quorrel's native core tests and node tests N times in a row
# (default 50) against the AddressSanitizer build; stops at the first failing round.
#   tools/quorrel-asan-loop.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-50}
export QUORREL_BUILD=${QUORREL_BUILD:-build/asan}  # another build folder with the same layout serves too
if [ "$QUORREL_BUILD" = build/asan ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j4 --target quorrel quorrel_core_tests quorrel_testlib
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for ((i = 1; i <= rounds; i++)); do
  if ! "$QUORREL_BUILD"/tests/quorrel_core/quorrel_core_tests --gtest_brief=1 >"/tmp/quorrel-asan-loop.$$.log" 2>&1 ||
     ! bash tools/test.d/quorrel.sh >>"/tmp/quorrel-asan-loop.$$.log" 2>&1; then
    echo "round $i of $rounds failed; log: /tmp/quorrel-asan-loop.$$.log"
    exit 1
  fi
  echo "round $i of $rounds passed"
done
rm -f "/tmp/quorrel-asan-loop.$$.log"
echo "all $rounds rounds passed"

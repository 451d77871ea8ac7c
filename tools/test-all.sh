#!/usr/bin/env bash
# Builds everything under the sanitizer preset and runs every test suite; fails when any fails.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()

run_step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

cmake --preset asan >/dev/null || exit 1
cmake --build --preset asan -j "$jobs" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_step "native tests" ctest --preset asan -j "$jobs"

for suite in tools/test.d/*.sh; do
  [ -f "$suite" ] || continue
  run_step "$(basename "$suite" .sh)" bash "$suite"
done

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"

#!/usr/bin/env bash
# Builds everything under the sanitizer preset and runs every test suite; fails when any fails.
# Ends with the wall time of every stage, so each log shows where the time goes.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()
stages=()
started=$SECONDS

report() {
  echo "=== stage times (nproc $jobs, load $(cut -d' ' -f1-3 /proc/loadavg))"
  local row name secs result
  for row in "${stages[@]}"; do
    IFS='|' read -r name secs result <<<"$row"
    printf '%-20s %6ss  %s\n' "$name" "$secs" "$result"
  done
  printf '%-20s %6ss\n' total $((SECONDS - started))
}

# Runs one stage, times it and records whether it passed.
run_step() {
  local name=$1; shift
  local t0=$SECONDS result=ok
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); result=FAILED; fi
  stages+=("$name|$((SECONDS - t0))|$result")
  [ "$result" = ok ]
}

configure() { cmake --preset asan >/dev/null; }
if ! run_step configure configure || ! run_step build cmake --build --preset asan -j "$jobs"; then
  report
  echo "FAILED: ${failed[*]}"
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_step "native tests" ctest --preset asan -j "$jobs"

for suite in tools/test.d/*.sh; do
  [ -f "$suite" ] || continue
  run_step "$(basename "$suite" .sh)" bash "$suite"
done

report
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test suites passed"

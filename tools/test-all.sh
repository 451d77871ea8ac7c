#!/usr/bin/env bash
# Builds everything under the sanitizer preset and runs every test suite; fails when any fails.
# Ends with the wall time of every stage, so each log shows where the time goes, and the processor
# time its processes used (user + system, all cores), which a loaded machine changes far less.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
failed=()
stages=()
started=$SECONDS

# Processor seconds used so far by the finished child processes (bash's `times`, second line; run
# in this shell, since a subshell's `times` counts only its own children).
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file" "$cpu_file.stage"' EXIT
child_cpu() {
  times >"$cpu_file"
  awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] }
    printf "%d", total
  }' "$cpu_file"
}

report() {
  echo "=== stage times (nproc $jobs, load $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-20s %7s %7s  %s\n' stage wall cpu result
  local row name secs cpu result
  for row in "${stages[@]}"; do
    IFS='|' read -r name secs cpu result <<<"$row"
    printf '%-20s %6ss %6ss  %s\n' "$name" "$secs" "$cpu" "$result"
  done
  child_cpu >"$cpu_file.stage"
  printf '%-20s %6ss %6ss\n' total $((SECONDS - started)) "$(<"$cpu_file.stage")"
}

# Runs one stage, times it and records whether it passed.
run_step() {
  local name=$1; shift
  local t0=$SECONDS result=ok c0 c1
  child_cpu >"$cpu_file.stage"; c0=$(<"$cpu_file.stage")
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); result=FAILED; fi
  child_cpu >"$cpu_file.stage"; c1=$(<"$cpu_file.stage")
  stages+=("$name|$((SECONDS - t0))|$((c1 - c0))|$result")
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

#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan, in build/fuzz) and runs each one
# for SECONDS (default 60) from its committed seed corpus; new inputs go to a working corpus in
# build/fuzz/corpus/, crashes to build/fuzz/artifacts/, each run's log to build/fuzz/logs/.
# Prints the executions and coverage of every target and fails when any target failed.
#   tools/fuzz.sh [seconds] [-j parallel_runs] [target ...]     (targets: json_text, bridge, ...)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=1
targets=()
while (($#)); do
  case "$1" in
    -j) parallel=$2; shift 2 ;;
    -j*) parallel=${1#-j}; shift ;;
    [0-9]*) seconds=$1; shift ;;
    *) targets+=("${1%_fuzz}"); shift ;;
  esac
done

build=build/fuzz
cxx=$(command -v clang++-16 || true)
if [ -z "$cxx" ]; then echo "fuzz: clang++-16 is missing (tools/setup.sh installs it)" >&2; exit 1; fi
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="${cxx/clang++/clang}" >/dev/null
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do name=$(basename "$source" .cpp); targets+=("${name%_fuzz}"); done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

mkdir -p "$build/logs" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One run: the working corpus grows from the seeds; the program's own log lines (standard output)
# are dropped, libFuzzer's report (standard error) is kept.
run_one() {
  local name=$1 work="$build/corpus/$1"
  mkdir -p "$work"
  "$build/${name}_fuzz" -max_total_time="$seconds" -timeout="${PELMAR_FUZZ_UNIT_TIMEOUT:-10}" -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/${name}-" "$work" "fuzz/corpus/$name" \
    >/dev/null 2>"$build/logs/$name.log"
}

rm -f "$build/logs/"*.rc
running=0
for name in "${targets[@]}"; do
  if ((running >= parallel)); then wait -n || true; running=$((running - 1)); fi
  (rc=0; run_one "$name" || rc=$?; echo "$rc" >"$build/logs/$name.rc") &
  running=$((running + 1))
done
wait

failed=()
printf '%-22s %12s %8s %8s %10s  %s\n' target executions cov features corpus result
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  rc=$(cat "$build/logs/$name.rc" 2>/dev/null || echo 1)
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
  line=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"$line" | awk '{print $2}' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"$line" | awk '{print $2}' || true)
  corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' <<<"$line" | awk '{print $2}' || true)
  result=ok
  if [ "$rc" != 0 ]; then result="FAILED (rc $rc, see $log)"; failed+=("$name"); fi
  printf '%-22s %12s %8s %8s %10s  %s\n' "$name" "${execs:--}" "${cov:--}" "${ft:--}" "${corp:--}" "$result"
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]}" >&2
  for name in "${failed[@]}"; do grep -m1 -A12 -E 'ERROR|contract broken|exception escaped|Deadly' "$build/logs/$name.log" >&2 || true; done
  exit 1
fi

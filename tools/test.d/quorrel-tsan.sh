#!/usr/bin/env bash
# quorrel's core under ThreadSanitizer: its closures, the hand-over between threads and the
# unload protocol. Only the core's test suite is built in the tsan preset (no Node, no add-on).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target quorrel_core_tests quorrel_testlib
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} build/tsan/tests/quorrel_core/quorrel_core_tests

#!/usr/bin/env bash
# Every fuzz target for a few seconds over its committed seed corpus (regression inputs included):
# a crash, a leak, a broken round trip or an escaping exception fails the suite.
# tools/fuzz.sh runs them longer on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec tools/fuzz.sh "${PELMAR_FUZZ_SECONDS:-4}" -j 2

#!/usr/bin/env bash
# Every fuzz target for a few seconds over its committed seed corpus (regression inputs included):
# a crash, a leak, a broken round trip or an escaping exception fails the suite.
# tools/fuzz.sh runs them longer on demand.
set -euo pipefail
cd "$(dirname "$0")/../.."
# One input may take seconds under the sanitizers (the description budget seed maps a million
# fields); on a loaded two-core machine that is no hang, so the unit limit here is a minute.
export PELMAR_FUZZ_UNIT_TIMEOUT=${PELMAR_FUZZ_UNIT_TIMEOUT:-60}
exec tools/fuzz.sh "${PELMAR_FUZZ_SECONDS:-4}" -j 2

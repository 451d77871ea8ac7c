#!/usr/bin/env bash
# The agent handlers over the page's gateway bridge against the real bundled gateway (Vitest).
# The gateway listens on a free port of its own, not the program's.
set -euo pipefail
cd "$(dirname "$0")/../../web"
PELMAR_GATEWAY_TESTS=1 exec npx --no-install vitest run core/handlers/realGateway.gateway.test.ts

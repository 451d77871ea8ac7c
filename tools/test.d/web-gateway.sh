#!/usr/bin/env bash
# The agent handlers over the page's gateway bridge against the real bundled gateway (Vitest).
# Holds the gateway port's lock, like every other user of the bundled gateway.
set -euo pipefail
cd "$(dirname "$0")/../../web"
PELMAR_GATEWAY_TESTS=1 exec flock /tmp/pelmar-port-18789.lock npx --no-install vitest run core/handlers/realGateway.gateway.test.ts

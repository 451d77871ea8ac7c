#!/usr/bin/env bash
# The front end's unit and component tests (Vitest, jsdom).
set -euo pipefail
cd "$(dirname "$0")/../../web"
npx --no-install vitest run

#!/usr/bin/env bash
# Builds the front end into the given folder (called by the native build).
set -euo pipefail
out=$1
cd "$(dirname "$0")/../web"
if [ ! -d node_modules ]; then
  echo "build-web: web/node_modules is missing; run tools/setup.sh (or make) first" >&2
  exit 1
fi
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn

#!/usr/bin/env bash
# The native build must rebuild and re-embed the front end when any of its files changes:
# every tracked file of the front end is an input of the build step.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/asan
inputs=$(ninja -C "$build" -t query web-dist.stamp | sed -n '/input:/,/outputs:/p')
missing=0
checked=0
while IFS= read -r f; do
  checked=$((checked + 1))
  if ! grep -qF "$PWD/$f" <<<"$inputs"; then
    echo "web-embed: $f is not an input of the front-end build" >&2
    missing=$((missing + 1))
  fi
done < <(git ls-files web/app web/core web/chat web/settings web/public web/index.html web/package.json \
  web/package-lock.json web/vite.config.ts web/tsconfig.json)
checked=$((checked + 1))
# Read the whole answer first: grep -q ending the pipe early would fail it under pipefail.
table_inputs=$(ninja -C "$build" -t query generated/embedded_assets.cpp)
if ! grep -qF 'web-dist.stamp' <<<"$table_inputs"; then
  echo "web-embed: the embedded table does not depend on the front-end build" >&2
  missing=$((missing + 1))
fi
echo "$((checked - missing)) passed, $missing failed"
[ "$missing" -eq 0 ]

#!/bin/sh
# Runs the page's browser tests (headless chromium through playwright-core).
# They take the bridge script and the page's constants from the build
# (GLIMSOR_BUILD_DIR, build/release unless set), so build that first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"
if [ ! -d node_modules/playwright-core ]; then
  echo "tests/page: node_modules/playwright-core is missing; run 'npm ci' first" >&2
  exit 1
fi
# Several files at once: most of the time goes to waiting on the browser.
exec node --test --test-concurrency=3 "$here"/*.test.mjs

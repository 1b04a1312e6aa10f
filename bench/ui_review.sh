#!/usr/bin/env bash
# The review with 2000 files in headless Chromium: drawing, one tick, and
# what the page fetches. It binds port 47322, so it runs in a network
# namespace of its own where one can be made.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
if [ ! -d tests/ui/node_modules/playwright-core ]; then
  (cd tests/ui && npm install --no-audit --no-fund --silent)
fi
export VINTOR_BUILD="$build"
if { unshare -n true && command -v ip; } >/dev/null 2>&1; then
  exec unshare -n sh -c 'ip link set lo up && exec node bench/ui-review.mjs'
fi
exec node bench/ui-review.mjs

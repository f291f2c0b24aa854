#!/usr/bin/env bash
# Browser tests of the demo page and of the conversion table against
# sdk/mock-external.js, and the type check of sdk/zumra-external.d.ts.
# Installs what is missing first: Debian's chromium and node/npm, then the npm
# packages of the lockfile.
# Extra arguments go to node --test (e.g. --test-name-pattern=login).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
command -v node >/dev/null || missing+=(nodejs)
# Where node comes with its own npm, Debian's npm package would conflict.
command -v npm >/dev/null || missing+=(npm)
[ -n "${CHROMIUM:-}" ] || command -v chromium >/dev/null || missing+=(chromium)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci again only when the lockfile changed since the last install.
if ! cmp -s package-lock.json node_modules/.zl-installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.zl-installed-lock
fi

export ZL_PAGE_ARTIFACTS=${ZL_PAGE_ARTIFACTS:-$here/artifacts}
# The demo page's own test only where the demo page is the one built.
tests=(mock.test.mjs types.test.mjs template.test.mjs)
[ "${ZL_DEMO_PAGE:-ON}" = OFF ] || tests=(demo_page.test.mjs "${tests[@]}")
node --test "$@" "${tests[@]}"
echo "screenshots: $ZL_PAGE_ARTIFACTS"

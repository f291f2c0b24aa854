#!/usr/bin/env bash
# Sets up everything and runs every test tier: unit, integration (real peers
# on loopback, which the tests start themselves) and end to end (the built
# launcher under Xvfb, which the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DZL_WERROR="${ZL_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600

#!/usr/bin/env bash
# The bridge end-to-end page once under LeakSanitizer: the launcher built
# with it, WebKit's web process (which loads our extension) and the other
# WebKit processes with its runtime preloaded. Fails when a leak report has
# a frame in our code; the reports stay in the build folder's lsan-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LSAN_BUILD_DIR:-build-lsan}
cmake -S . -B "$build" -DZL_WERROR="${ZL_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=leak
cmake --build "$build" -j"$(nproc)" --target zumra-launcher
python3 scripts/lsan-bridge.py "$build/launcher" "$build/lsan-logs"

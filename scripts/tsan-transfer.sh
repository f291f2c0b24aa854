#!/usr/bin/env bash
# The transfer tests (unit and integration) under ThreadSanitizer: workers on
# their own threads, every report handed to the main thread and waited for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -DZL_WERROR="${ZL_WERROR:-OFF}" \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" -j"$(nproc)" --target transfer_tests transfer_integration_tests
# Without address randomisation: kernels with many mmap random bits break
# the sanitizer's memory layout.
export TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
for t in transfer/transfer_tests tests/integration/transfer/transfer_integration_tests; do
  setarch "$(uname -m)" -R "$build/$t"
done

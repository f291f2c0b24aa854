#!/usr/bin/env bash
# Builds the frame-cutting fuzz target with clang and runs it for a bounded
# time: net/fuzz/run.sh [seconds] (default 60). Exits non-zero on a finding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${FUZZ_BUILD_DIR:-$here/../../build-fuzz-net}
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$build/corpus"
cd "$build"
./frame_cut_fuzz -max_total_time="${1:-60}" -rss_limit_mb=1024 -print_final_stats=1 corpus

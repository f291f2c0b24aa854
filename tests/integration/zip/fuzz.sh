#!/usr/bin/env bash
# Builds the zip fuzz target with clang, libFuzzer and AddressSanitizer and
# runs it for a bounded time from the seed archives.
#   usage: fuzz.sh [SECONDS]   (default 60; ZL_FUZZ_BUILD names the build dir)
# Exits non-zero when the fuzzer finds a crash, a leak or an escape.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
seconds=${1:-60}
build=${ZL_FUZZ_BUILD:-$src/build-fuzz}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

cmake -S "$src" -B "$build" -DZL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" >/dev/null
cmake --build "$build" --target zip_fuzz -j"$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make_seeds.sh" "$work/corpus"
mkdir -p "$work/artifacts"
cd "$work"
if ! "$build/tests/integration/zip/zip_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" corpus 2> fuzz.log; then
  tail -n 60 fuzz.log
  for f in artifacts/*; do [ -e "$f" ] && { echo "reproducer: $f"; base64 "$f" | head -c 4000; echo; }; done
  exit 1
fi
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' fuzz.log || true
echo "zip fuzz: ${seconds}s, no crash, nothing outside the destination"

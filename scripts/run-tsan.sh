#!/usr/bin/env bash
# Builds the window stress program with clang and ThreadSanitizer (-O1 -g, NDEBUG) in
# build-tsan/ and runs it through CTest: an audio thread processes guitar chords while the
# message thread paints the window, works its controls and does what a host does (state saved
# and restored, parameters written); any data race fails the run.
#
# By default the short form (about 15 s, as CI runs it). --full: 1,000 paints and at least 30 s
# (a few minutes). Any other length: ORVEX_TSAN_PAINTS=N ORVEX_TSAN_SECONDS=S scripts/run-tsan.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

paints=${ORVEX_TSAN_PAINTS:-1}
seconds=${ORVEX_TSAN_SECONDS:-15}
if [[ "${1:-}" == "--full" ]]; then
  paints=${ORVEX_TSAN_PAINTS:-1000}
  seconds=${ORVEX_TSAN_SECONDS:-30}
fi
flags="-O1 -g -DNDEBUG"

scripts/install-deps.sh --tests

cmake -S . -B build-tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DORVEX_TSAN=ON -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCHMARKS=OFF \
  -DORVEX_TSAN_PAINTS="$paints" -DORVEX_TSAN_SECONDS="$seconds" > /dev/null
cmake --build build-tsan --target orvex-tsan-stress
ctest --test-dir build-tsan -L tsan --output-on-failure

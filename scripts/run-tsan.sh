#!/usr/bin/env bash
# Builds the window stress program with clang and ThreadSanitizer (-O1 -g, NDEBUG) in
# build-tsan/ and runs it through CTest: an audio thread processes guitar chords while the
# message thread paints the window, works its controls and does what a host does (state saved
# and restored, parameters written); any data race fails the run.
#
# By default the short form (about 15 s, as CI runs it). --full: 1,000 paints and at least 30 s
# (a few minutes). Any other length: ORVEX_TSAN_PAINTS=N ORVEX_TSAN_SECONDS=S scripts/run-tsan.sh
set -euo pipefail
source "$(dirname "$0")/sanitizer-build.sh"

paints=${ORVEX_TSAN_PAINTS:-1}
seconds=${ORVEX_TSAN_SECONDS:-15}
if [[ "${1:-}" == "--full" ]]; then
  paints=${ORVEX_TSAN_PAINTS:-1000}
  seconds=${ORVEX_TSAN_SECONDS:-30}
fi

sanitizer_build build-tsan tsan -DORVEX_TSAN=ON orvex-tsan-stress \
  -DORVEX_TSAN_PAINTS="$paints" -DORVEX_TSAN_SECONDS="$seconds"

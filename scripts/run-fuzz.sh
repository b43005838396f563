#!/usr/bin/env bash
# Builds the fuzz targets over the state restore, the preset loader and the model loader (clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, -O1 -g, NDEBUG) in build-fuzz/ and runs
# each through CTest for a bounded number of inputs. Longer runs, e.g.:
#   ORVEX_FUZZ_RUNS=1000000 ORVEX_FUZZ_SECONDS=3600 scripts/run-fuzz.sh
set -euo pipefail
source "$(dirname "$0")/sanitizer-build.sh"

runs=${ORVEX_FUZZ_RUNS:-20000}
seconds=${ORVEX_FUZZ_SECONDS:-60}

sanitizer_build build-fuzz fuzz -DORVEX_BUILD_FUZZERS=ON \
  "orvex-fuzz-state-block orvex-fuzz-preset-file orvex-fuzz-model-file" \
  -DORVEX_FUZZ_RUNS="$runs" -DORVEX_FUZZ_SECONDS="$seconds"

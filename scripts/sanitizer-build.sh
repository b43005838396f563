# Sourced by run-fuzz.sh and run-tsan.sh: moves to the repository root and defines
# sanitizer_build, one clang build with sanitizers (-O1 -g, NDEBUG) in a build directory of its
# own, its programs built and the tests of its CTest label run.
#
#   sanitizer_build DIR LABEL SWITCH "TARGET..." [CMAKE_OPTION...]
#
# SWITCH is the CMake option that turns the sanitized programs on (-DORVEX_TSAN=ON, ...); the
# remaining options set their run lengths.
cd "$(dirname "${BASH_SOURCE[0]}")/.."

sanitizer_build() {
  local dir=$1 label=$2 switch=$3 targets=$4
  shift 4
  local flags="-O1 -g -DNDEBUG"

  scripts/install-deps.sh --tests

  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    "$switch" -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCHMARKS=OFF \
    "$@" > /dev/null
  # shellcheck disable=SC2086  # one word per target
  cmake --build "$dir" --target $targets
  ctest --test-dir "$dir" -L "$label" --output-on-failure
}

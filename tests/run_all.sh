#!/usr/bin/env bash
# Builds and runs every test suite: the optimised build, the sanitizer build, the optimised
# build's test programs once more under valgrind's memcheck, and then each fuzz target for a
# bounded time (FUZZ_SECONDS per target; see fuzz/run_fuzzers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

echo "== default build"
cmake --workflow --preset default
echo "== asan build"
cmake --workflow --preset asan

# Only the project's own test programs: the packaging tests run cmake, the compiler and
# python, whose memory is not ours to check.
echo "== valgrind memcheck (default build)"
if ! ctest --test-dir build/default -T memcheck -R '_test$|^header_c99$' --output-on-failure; then
  for log in build/default/Testing/Temporary/MemoryChecker.*.log; do
    grep -q 'ERROR SUMMARY: [1-9]\|definitely lost: [1-9]\|indirectly lost: [1-9]\|possibly lost: [1-9]' \
      "$log" && cat "$log"
  done
  exit 1
fi

echo "== fuzzers"
bash fuzz/run_fuzzers.sh

#!/usr/bin/env bash
# Builds and runs every test suite: the optimised build, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

echo "== default build"
cmake --workflow --preset default
echo "== asan build"
cmake --workflow --preset asan
# The benchmark, once with a minimal time per case: it must run and print its
# table; no timing is judged.
for preset in default asan; do
  bench=build/$preset/bin/kelu_bench
  if [ -x "$bench" ]; then
    echo "== benchmark smoke run ($preset)"
    "$bench" --smoke --benchmark_min_time=0.001 >"build/$preset/kelu_bench_smoke.txt"
    grep -q "^Summary" "build/$preset/kelu_bench_smoke.txt"
  else
    echo "== benchmark smoke run ($preset): skipped, kelu_bench not built (Google Benchmark not found)"
  fi
done

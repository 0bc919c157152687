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

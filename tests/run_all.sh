#!/usr/bin/env bash
# bash tests/run_all.sh [stage...]
#
# Builds and runs every test suite: the optimised build, the sanitizer build,
# kelu_text's thread tests under ThreadSanitizer,
# the Windows DLL cross-built with MinGW-w64 and tested under Wine, the ARM64
# build tested under qemu-aarch64 (each of those two when its tools are
# installed), the optimised build's test programs once more under valgrind's
# memcheck, and each fuzz target for a bounded time (FUZZ_SECONDS per target;
# see fuzz/run_fuzzers.sh).
#
# With stage names, only those stages run, in the order given: the stages
# above (default asan tsan mingw-x64 arm64-linux js bench valgrind fuzz), or
# a layer of the default build (platform memory codec text cli bindings db
# packaging examples docs), whose tests alone run: `bash tests/run_all.sh codec`
# runs the tests labelled codec. A stage that needs the default build builds
# it first. docs/testing.md says how the tests are organised.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

pipeline_stages=(default asan tsan mingw-x64 arm64-linux js bench valgrind fuzz)
layer_stages=(platform memory codec text cli bindings db packaging examples docs)

stage() {
    local name=$1 start=$SECONDS
    echo "== $name build"
    cmake --workflow --preset "$name"
    echo "== $name build: passed in $((SECONDS - start)) s"
}

# The default build configured and built, not tested, for the stages that use
# its programs; once per run.
default_built=0
build_default() {
    [ "$default_built" -eq 1 ] && return
    cmake --preset default >/dev/null
    cmake --build --preset default
    default_built=1
}

run_default() {
    stage default
    default_built=1
}

run_asan() { stage asan; }

run_tsan() {
    # kelu_text's threads under ThreadSanitizer, where the compiler has it.
    if echo 'int main() { return 0; }' | ${CXX:-c++} -fsanitize=thread -x c++ - -o /dev/null 2>/dev/null; then
        stage tsan
    else
        echo "== tsan build: SKIPPED, ${CXX:-c++} cannot link with -fsanitize=thread (Debian: libtsan2)"
    fi
}

run_mingw-x64() {
    # What the Windows suite needs, or the reason it cannot run here.
    windows_missing=()
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
        windows_missing+=("the MinGW-w64 compiler x86_64-w64-mingw32-g++-posix")
    command -v x86_64-w64-mingw32-objdump >/dev/null 2>&1 ||
        windows_missing+=("x86_64-w64-mingw32-objdump")
    { [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null 2>&1 || command -v wine >/dev/null 2>&1; } ||
        windows_missing+=("Wine (wine64)")
    if [ ${#windows_missing[@]} -eq 0 ]; then
        stage mingw-x64
    else
        echo "== mingw-x64 build: SKIPPED, the Windows suite did not run."
        for what in "${windows_missing[@]}"; do echo "   not found: $what"; done
        echo "   Debian: apt-get install g++-mingw-w64-x86-64-posix wine64 (.ci/run does this)"
    fi
}

run_arm64-linux() {
    # What the ARM64 suite needs, or the reason it cannot run here.
    arm64_missing=()
    command -v aarch64-linux-gnu-g++ >/dev/null 2>&1 ||
        arm64_missing+=("the aarch64 cross compiler aarch64-linux-gnu-g++")
    command -v qemu-aarch64 >/dev/null 2>&1 || arm64_missing+=("qemu-aarch64 (qemu-user)")
    if [ ${#arm64_missing[@]} -eq 0 ]; then
        stage arm64-linux
    else
        echo "== arm64-linux build: SKIPPED, the ARM64 suite did not run."
        for what in "${arm64_missing[@]}"; do echo "   not found: $what"; done
        echo "   Debian: apt-get install g++-aarch64-linux-gnu qemu-user (.ci/run does this)"
    fi
}

run_js() {
    build_default
    # The JavaScript package and the page: the WebAssembly module (wasm preset),
    # the package's Node tests against the default build's kelu_text, then the
    # page put together and tested in headless Chromium.
    js_missing=()
    command -v clang-14 >/dev/null 2>&1 || js_missing+=("clang-14")
    { command -v wasm-ld-14 >/dev/null 2>&1 || command -v wasm-ld >/dev/null 2>&1; } ||
        js_missing+=("wasm-ld (lld-14)")
    [ -f /usr/lib/wasm32-wasi/libc.a ] || js_missing+=("WASI's C library (wasi-libc)")
    [ -f /usr/lib/llvm-14/lib/wasm32-wasi/libc++.a ] || js_missing+=("libc++ for wasm32 (libc++-14-dev-wasm32)")
    node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
    [ "$node_major" -ge 18 ] || js_missing+=("Node.js 18 or later")
    if [ ${#js_missing[@]} -eq 0 ]; then
        start=$SECONDS
        stage wasm
        echo "== js: kelu_text.wasm is $(stat -c %s bindings/js/kelu_text.wasm) bytes"
        echo "== js: the package's tests (node --test)"
        KELU_TEXT_REFERENCE=build/default/bin/kelu_text_reference node --test bindings/js/test/*.test.js
        bash web/build_site.sh build/default build/web/site
        browser_missing=()
        { command -v chromium >/dev/null 2>&1 || command -v chromium-browser >/dev/null 2>&1; } ||
            browser_missing+=("Chromium (chromium)")
        command -v npm >/dev/null 2>&1 || browser_missing+=("npm")
        if [ ${#browser_missing[@]} -eq 0 ]; then
            echo "== js: the page in headless Chromium"
            (cd web && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
            KELU_CLI=build/default/bin/kelu node --test web/test/
            echo "== js: screenshot kept in build/web/page.png"
        else
            echo "== js: browser test SKIPPED, the page was not tested in a browser."
            for what in "${browser_missing[@]}"; do echo "   not found: $what"; done
            echo "   Debian: apt-get install chromium npm (.ci/run does this)"
        fi
        echo "== js: passed in $((SECONDS - start)) s"
    else
        echo "== js: SKIPPED, the JavaScript package and the page were not built or tested."
        for what in "${js_missing[@]}"; do echo "   not found: $what"; done
        echo "   Debian: apt-get install clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32"
        echo "   libclang-rt-14-dev-wasm32 nodejs (.ci/run does this)"
    fi
}

run_bench() {
    build_default
    # The benchmark, once with a minimal time per case: it must run and print its
    # table; no timing is judged.
    for preset in default asan; do
        bench=build/$preset/bin/kelu_bench
        if [ -x "$bench" ]; then
            echo "== benchmark smoke run ($preset)"
            "$bench" --smoke --benchmark_min_time=0.001 >"build/$preset/kelu_bench_smoke.txt"
            grep -q "^Summary" "build/$preset/kelu_bench_smoke.txt"
            "build/$preset/bin/kelu_threads_bench" --benchmark_min_time=0.001 \
                >"build/$preset/kelu_threads_bench_smoke.txt"
            grep -q "^encode_utf8/real_time/threads:8" "build/$preset/kelu_threads_bench_smoke.txt"
        else
            echo "== benchmark smoke run ($preset): skipped, kelu_bench not built (Google Benchmark not found)"
        fi
    done
}

# Only the project's own test programs (at every level), as each test's
# CMakeLists.txt marks them (label memcheck): not the compilers, interpreters
# and engines other tests start, whose memory is not ours to check.
run_valgrind() {
    build_default
    echo "== valgrind memcheck (default build)"
    start=$SECONDS
    if ! ctest --test-dir build/default -T memcheck -L '^memcheck$' --output-on-failure; then
        for log in build/default/Testing/Temporary/MemoryChecker.*.log; do
            grep -q 'ERROR SUMMARY: [1-9]\|definitely lost: [1-9]\|indirectly lost: [1-9]\|possibly lost: [1-9]' \
                "$log" && cat "$log"
        done
        exit 1
    fi
    echo "== valgrind memcheck: passed in $((SECONDS - start)) s"
}

run_fuzz() {
    echo "== fuzzers"
    start=$SECONDS
    bash fuzz/run_fuzzers.sh
    echo "== fuzzers: passed in $((SECONDS - start)) s"
}

# A layer: the default build's tests with that label.
run_layer() {
    local name=$1 start=$SECONDS
    build_default
    echo "== $name tests (default build)"
    ctest --preset default -L "^$name\$"
    echo "== $name tests: passed in $((SECONDS - start)) s"
}

is_one_of() {
    local name=$1
    shift
    for known in "$@"; do [ "$known" = "$name" ] && return 0; done
    return 1
}

requested=("$@")
[ ${#requested[@]} -eq 0 ] && requested=("${pipeline_stages[@]}")
for name in "${requested[@]}"; do
    if ! is_one_of "$name" "${pipeline_stages[@]}" "${layer_stages[@]}"; then
        echo "run_all.sh: no stage named '$name'" >&2
        echo "  stages: ${pipeline_stages[*]}" >&2
        echo "  layers of the default build: ${layer_stages[*]}" >&2
        exit 2
    fi
done
for name in "${requested[@]}"; do
    if is_one_of "$name" "${layer_stages[@]}"; then
        run_layer "$name"
    else
        "run_$name"
    fi
done

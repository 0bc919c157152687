#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting from the
# seed corpora in fuzz/corpus/<target>/. Fails on the first crash, leak or mismatch; the
# input that caused it is left in build/fuzz/findings/; copied into fuzz/corpus/<target>/, it is
# replayed by the <target>_replay_test of every other preset from then on.
#
#   FUZZ_SECONDS  seconds per target (default 45)
#   FUZZ_TARGETS  targets to run (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-45}
targets=${FUZZ_TARGETS:-"fuzz_decode fuzz_encode fuzz_get_codepoints fuzz_memory"}

cmake --workflow --preset fuzz

findings=build/fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in $targets; do
  # New inputs go to a scratch corpus; the seeds in the tree stay as they are.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "== $target: ${seconds}s"
  log="$findings/$target.log"
  if ! build/fuzz/bin/"$target" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/$target-" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $target: FINDING (input and log in $findings/)"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$log" | sed "s/^/   /"
  rm -rf "$work"
  trap - EXIT
done
echo "== fuzzers: no finding"

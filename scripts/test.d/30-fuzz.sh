#!/usr/bin/env bash
# A short libFuzzer run of each fuzz target, built with clang and the
# sanitizers in build-fuzz, starting from the seed corpus in
# tests/fuzz/corpus/<target>. New inputs are kept in build-fuzz/corpus, not
# in the sources; an input that breaks a property is left in
# build-fuzz/findings/<target> and fails the step. FLAGWIPE_FUZZ_SECONDS
# sets the time per target (15).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh clang cmake make googletest libgtest-dev
# The sanitizer and fuzzer runtimes of whichever clang that is.
bash scripts/ensure-packages.sh "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLAGWIPE_FUZZ=ON >/dev/null
targets=(run abbreviate numbers dosattrib)
cmake --build build-fuzz -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}" \
  --target "${targets[@]/#/fuzz_}"

seconds=${FLAGWIPE_FUZZ_SECONDS:-15}
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# Each target runs on its own, as many at once as there are jobs; their
# results are told in order once all are done.
fuzz() {
  local target=$1
  local corpus=build-fuzz/corpus/$target findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$findings/")
  [ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")
  build-fuzz/tests/fuzz/fuzz_"$target" "${options[@]}" "$corpus" "tests/fuzz/corpus/$target" \
    >"build-fuzz/fuzz-$target.log" 2>&1
}
jobs=${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (if fuzz "$target"; then echo 0; else echo 1; fi >"build-fuzz/fuzz-$target.status") &
  running=$((running + 1))
done
wait
status=0
for target in "${targets[@]}"; do
  log=build-fuzz/fuzz-$target.log
  if [ "$(cat "build-fuzz/fuzz-$target.status")" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} executions in ${seconds}s, nothing found"
  else
    echo "fuzz_$target: FAILED; the input is in build-fuzz/findings/$target"
    grep -v -e '^#' -e '^INFO:' "$log" | tail -40
    status=1
  fi
done
exit "$status"

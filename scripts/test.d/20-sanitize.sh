#!/usr/bin/env bash
# The Linux build again with AddressSanitizer and UndefinedBehaviorSanitizer,
# running the whole suite, unit and end to end. Any report fails the step,
# also one from a run whose test looks only at its output: reports go to
# files, and the step fails when one exists.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh g++ cmake make googletest libgtest-dev attr util-linux ntfs-3g \
  strace libfuse3-dev pkg-config libcap2-bin
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAGWIPE_TESTS=ON \
  -DFLAGWIPE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# Some end-to-end tests run the binary as another user.
chmod 1777 "$reports"
common="halt_on_error=1:abort_on_error=1:log_path=$reports/report"
export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"

status=0
ctest --test-dir build-asan --no-tests=error --output-on-failure -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}" || status=$?
if compgen -G "$reports/report*" >/dev/null; then
  echo "sanitizer reports:"
  cat "$reports"/report*
  status=1
fi
exit "$status"

#!/usr/bin/env bash
# The same sources built with clang, Release, warnings as errors; its unit
# tests and fuzz corpus replays. The end-to-end tests run on the GCC build.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh clang cmake make googletest libgtest-dev
cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DFLAGWIPE_TESTS=ON -DFLAGWIPE_WERROR=ON >/dev/null
cmake --build build-clang -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"
ctest --test-dir build-clang --no-tests=error --output-on-failure -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}" \
  -E '^e2e_'

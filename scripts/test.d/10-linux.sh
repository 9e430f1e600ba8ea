#!/usr/bin/env bash
# The native Linux build with its unit and end-to-end tests: Release, the
# build type a packager tries first, with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh g++ cmake make googletest libgtest-dev attr util-linux ntfs-3g \
  strace libfuse3-dev pkg-config acl fuse3 libcap2-bin
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFLAGWIPE_TESTS=ON -DFLAGWIPE_WERROR=ON >/dev/null
cmake --build build -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"
ctest --test-dir build --no-tests=error --output-on-failure -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"

#!/usr/bin/env bash
# Prints how many jobs the builds and tests run at once: FLAGWIPE_JOBS when
# set, else one per processor, at most one per GiB of memory available (a
# compiler job of the sanitizer build of the tests peaks near that).
set -euo pipefail
if [ -n "${FLAGWIPE_JOBS:-}" ]; then
  echo "$FLAGWIPE_JOBS"
  exit 0
fi
cores=$(nproc)
gib=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
jobs=$((cores < gib ? cores : gib))
echo $((jobs > 0 ? jobs : 1))

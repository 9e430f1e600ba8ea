#!/usr/bin/env bash
# Prints how many jobs the builds and tests run at once: FLAGWIPE_JOBS when
# set, else one per processor, at most one per GiB of memory available: the
# largest compiler job, the sanitizer build of the Linux platform test,
# peaks near 0.55 GiB, and the tests that run beside the builds need room.
set -euo pipefail
if [ -n "${FLAGWIPE_JOBS:-}" ]; then
  echo "$FLAGWIPE_JOBS"
  exit 0
fi
cores=$(nproc)
gib=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
jobs=$((cores < gib ? cores : gib))
echo $((jobs > 0 ? jobs : 1))

#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test.
# Each step is a script of its own in scripts/test.d, run in name order;
# the first that fails stops the run with its status.
set -euo pipefail
cd "$(dirname "$0")/.."
# One count for every step; FLAGWIPE_JOBS overrides it.
FLAGWIPE_JOBS=$(bash scripts/jobs.sh)
export FLAGWIPE_JOBS
echo "=== $FLAGWIPE_JOBS jobs"
for step in scripts/test.d/*.sh; do
  echo "=== ${step##*/}"
  started=$SECONDS
  bash "$step"
  echo "=== ${step##*/}: $((SECONDS - started)) s"
done
echo "=== all tests passed in $SECONDS s"

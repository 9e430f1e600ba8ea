#!/usr/bin/env bash
# A file system mounted inside the tree is not entered: here a bind mount
# of a folder outside the tree, and one of a file. A mount root belongs to
# the other file system: it is neither read nor reset, gets no line, and
# counts neither as a file nor as a directory (a mounted file counts as a
# file); nothing below it changes. Needs root to mount; undone afterwards.
# Usage: bash mounts.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting needs root; the case of a mount point inside the tree is not tested"
  exit 77
fi
MOUNTED=()
cleanup() {
  local m
  for m in "${MOUNTED[@]}"; do umount "$m" 2>/dev/null; done
}
begin "$1" cleanup

mkdir -p T/plain T/mnt outside/deep
touch T/plain/ro T/file outside/ro outside/deep/ro outside/file
chmod 444 T/plain/ro outside/ro outside/deep/ro outside/file
chmod 555 outside
if ! mount --bind "$WORK/outside" T/mnt 2>/dev/null; then
  echo "SKIP: cannot make a bind mount here (mount --bind refused)"
  exit 77
fi
MOUNTED+=("$WORK/T/mnt")
mount --bind "$WORK/outside/file" T/file && MOUNTED+=("$WORK/T/file")
[ ${#MOUNTED[@]} -eq 2 ] || fail "cannot bind-mount a file"

RUN_UMASK=022
run_case "mount point" 0 T /S -- "${HEAD[@]}" "$(dirline T 1)" "$(dirline T/plain 1)" \
  " Found 2 files in 2 directories." " Removed 1 attribute" "$RUNTIME"
# The mounted folder and file (outside, seen through T/mnt and T/file) keep
# their modes.
modes "mount point" T/plain/ro=644 outside=555 outside/ro=444 outside/deep/ro=444 \
  outside/deep=755 outside/file=444

for m in "${MOUNTED[@]}"; do umount "$m"; done
MOUNTED=()
finish "all mount point cases passed"

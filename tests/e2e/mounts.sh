#!/usr/bin/env bash
# A file system mounted inside the tree is not entered: here a bind mount
# of a folder outside the tree. The mounted folder is reset and counted as a
# directory, as a volume mounted on a folder is on Windows, but gets no line,
# and nothing below it changes. Needs root to mount; undone afterwards.
# Usage: bash mounts.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: mounting needs root; the case of a mount point inside the tree is not tested"
  exit 77
fi
MOUNTED=""
cleanup() {
  [ -n "$MOUNTED" ] && umount "$MOUNTED" 2>/dev/null
}
begin "$1" cleanup

mkdir -p T/plain T/mnt outside/deep
touch T/plain/ro outside/ro outside/deep/ro
chmod 444 T/plain/ro outside/ro outside/deep/ro
chmod 555 outside
if ! mount --bind "$WORK/outside" T/mnt 2>/dev/null; then
  echo "SKIP: cannot make a bind mount here (mount --bind refused)"
  exit 77
fi
MOUNTED=$WORK/T/mnt

RUN_UMASK=022
run_case "mount point" 0 T /S -- "${HEAD[@]}" "$(dirline T 0)" "$(dirline T/plain 1)" \
  " Found 1 file in 2 directories." " Removed 2 attributes" "$RUNTIME"
# The mounted folder itself (outside, seen through T/mnt) is reset.
for pair in T/plain/ro=644 outside=755 outside/ro=444 outside/deep/ro=444 outside/deep=755; do
  have=$(stat -c %a "${pair%=*}")
  [ "$have" = "${pair#*=}" ] || fail "${pair%=*} has mode $have, expected ${pair#*=}"
done

umount "$MOUNTED" && MOUNTED=""
finish "all mount point cases passed"

#!/usr/bin/env bash
# The attributes of an NTFS volume mounted with ntfs-3g, which keeps them in
# system.ntfs_attrib_be (the NTFS word, big-endian): a small image made with
# mkntfs, mounted through FUSE, walked, checked, unmounted. Runs once with
# the *xattrat calls and once with them refused as an older kernel does.
# Usage: bash ntfs.sh /path/to/flagwipe
set -u
set -f

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1" cleanup
MNT="$WORK/mnt"
MOUNTED=""
cleanup() {
  if [ -n "$MOUNTED" ]; then
    umount "$MNT" 2>/dev/null || fusermount3 -u "$MNT" 2>/dev/null || fusermount -u "$MNT" 2>/dev/null
  fi
}

skip() {
  echo "SKIP: ntfs-3g mount test NOT RUN: $*"
  exit 77
}

# mkntfs lives in /sbin, which a user's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"
for tool in mkntfs ntfs-3g setfattr getfattr; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian packages ntfs-3g and attr)"
done
[ -c /dev/fuse ] || skip "/dev/fuse is missing: FUSE is unavailable here"
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is not usable by $(id -un)"

truncate -s 16M img || exit 1
mkntfs -F -Q -q img >mkntfs.log 2>&1 || { fail "mkntfs failed: $(cat mkntfs.log)"; exit 1; }
mkdir "$MNT"
if ! ntfs-3g img "$MNT" >mount.log 2>&1; then
  skip "ntfs-3g could not mount the image (FUSE refused, or not root): $(head -c 300 mount.log)"
fi
MOUNTED=yes

KEY=system.ntfs_attrib_be
value_of() {
  local v
  v=$(getfattr --absolute-names -e hex -n "$2" "$1" 2>/dev/null | sed -n "s/^$2=//p")
  printf '%s' "${v:--}"
}

# Cases: type name word outcome word-after. outcome: r reset, - nothing.
# ntfs-3g reports a file left with no attribute as normal (0x80); "=" means
# the word is unchanged.
CASES=(
  "f hidden-archive 0x00000022 r 0x00000080"
  "f read-only 0x00000021 r 0x00000080"
  "f system 0x00000004 r 0x00000080"
  "f temporary-kept 0x00000120 r 0x00000100"
  "f not-indexed 0x00002000 - ="
  "f samba-value-ignored 0x00002000 - ="
  "d hidden-dir 0x00000012 r 0x00000010"
  "d plain-dir 0x00000010 - ="
)
SAMBA_HIDDEN=0x307832  # "0x2": must be neither read nor cleared here

# The shim that refuses the *xattrat calls, noting what was called.
SHIM=""
if command -v cc >/dev/null; then
  if cc -shared -fPIC -o shim.so "$E2E_LIB/xattr_shim.c" -ldl; then
    SHIM="$WORK/shim.so"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  else
    fail "could not build the shim that refuses the *xattrat calls"
  fi
else
  echo "NOTE: no C compiler; the round with the *xattrat calls refused is left out"
fi

# round NAME [PRELOAD]
round() {
  local name=$1 preload=${2:-}
  find "$MNT" -mindepth 1 -delete
  local row type entry word outcome after files=0 dirs=1 resets=0
  for row in "${CASES[@]}"; do
    read -r type entry word outcome after <<<"$row"
    if [ "$type" = d ]; then
      mkdir "$MNT/$entry"
      dirs=$((dirs + 1))
    else
      # Not empty: ntfs-3g cannot stat an empty file with the system bit.
      echo data >"$MNT/$entry"
      files=$((files + 1))
    fi
    # Writing another value sets archive, so the word comes last.
    if [ "$entry" = samba-value-ignored ]; then
      setfattr -n user.DOSATTRIB -v "$SAMBA_HIDDEN" "$MNT/$entry" ||
        fail "$name: ntfs-3g took no user.DOSATTRIB"
    fi
    setfattr -n "$KEY" -v "$word" "$MNT/$entry" || fail "$name: cannot set $entry"
    [ "$outcome" = r ] && resets=$((resets + 1))
  done
  local root_before
  root_before=$(value_of "$MNT" "$KEY")

  lines "${HEAD[@]}" " Found $files files in $dirs directories." \
    " Removed $resets attributes" "$RUNTIME" >expected
  rm -f log
  local env=(SHIM_LOG="$WORK/log")
  [ -n "$preload" ] && env+=(LD_PRELOAD="$preload" SHIM_NO_XATTRAT=1)
  (umask 022 && exec env "${env[@]}" timeout 60 setsid -w "$BIN" "$MNT" /S) \
    >raw 2>stderr </dev/null
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  [ -s stderr ] && fail "$name: wrote to stderr: $(head -c 300 stderr)"
  normalize <raw | grep -av '^+ ' >actual
  same "$name: output" expected actual

  for row in "${CASES[@]}"; do
    read -r type entry word outcome after <<<"$row"
    [ "$after" = = ] && after=$word
    local have
    have=$(value_of "$MNT/$entry" "$KEY")
    [ "$have" = "$after" ] || fail "$name: $entry holds $have, expected $after"
  done
  local samba
  samba=$(value_of "$MNT/samba-value-ignored" user.DOSATTRIB)
  [ "$samba" = "$SAMBA_HIDDEN" ] || fail "$name: user.DOSATTRIB changed to $samba"
  # The start directory itself (the volume's root, hidden and system) is
  # never touched.
  [ "$(value_of "$MNT" "$KEY")" = "$root_before" ] ||
    fail "$name: the root's word changed from $root_before"
  if [ -n "$preload" ]; then
    grep -qE '^(getxattrat|setxattrat failed)$' log || fail "$name: the binary never tried the *xattrat calls"
    grep -qx getxattr log || fail "$name: the binary never read through its fallback"
  fi
}

round "ntfs-3g"
[ -n "$SHIM" ] && round "ntfs-3g, *xattrat refused" "$SHIM"

finish "all ntfs-3g cases passed"

#!/usr/bin/env bash
# The kernel's own file systems (proc, sysfs, bpf, devtmpfs and their kind)
# carry no attributes: their entries are listed and counted, and nothing
# there is read or reset, whatever their modes say. Run as root on /proc
# itself, on a bpf file system of its own, and on devtmpfs, which reports
# the magic number of tmpfs; a tmpfs tree of the same shape is reset as
# usual. Needs root; every mode and mount is restored afterwards.
# Usage: bash kernelfs.sh /path/to/flagwipe
set -u
set -f
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the kernel's file systems are changeable by root alone; not tested"
  exit 77
fi
MOUNTED=()
DEVDIR=""
PROC_BEFORE=""
cleanup() {
  local m line
  for m in "${MOUNTED[@]}"; do umount "$m" 2>/dev/null; done
  [ -z "$DEVDIR" ] || rm -rf "$DEVDIR"
  # Whatever a faulty binary changed in /proc is put back.
  [ -z "$PROC_BEFORE" ] || while read -r line; do
    chmod "${line%% *}" "${line#* }" 2>/dev/null
  done <"$PROC_BEFORE"
}
begin "$1" cleanup

# found FILES DIRS: the summary's first line.
found() {
  local f=files d=directories
  [ "$1" -eq 1 ] && f=file
  [ "$2" -eq 1 ] && d=directory
  printf ' Found %s %s in %s %s.' "$(grouped "$1")" "$f" "$2" "$d"
}

# proc_modes: the mode and name of every entry of /proc but the processes
# that come and go, and of process 1, which stays.
proc_modes() {
  stat -c '%a %n' /proc/1 $(find /proc -mindepth 1 -maxdepth 1 ! -name '[0-9]*' -printf '%p ')
}

# ---- /proc, run on by root: nothing changes, and there is no
# failure line. The files are the entries that are no directory; the
# process entries are directories (find cannot tell for one that ends
# meanwhile, so they are left out of its count).
proc_modes >"$WORK/proc-before" 2>/dev/null
PROC_BEFORE=$WORK/proc-before
files=$(find /proc -mindepth 1 -maxdepth 1 ! -name '[0-9]*' ! -type d 2>/dev/null | wc -l)
run_case "/proc" 0 /proc -- "${HEAD[@]}" "$(dirline /proc "$files")" \
  "$(found "$files" 1)" "$RUNTIME"
proc_modes >"$WORK/proc-after" 2>/dev/null
cmp -s "$WORK/proc-before" "$WORK/proc-after" ||
  fail "/proc: modes changed: $(diff "$WORK/proc-before" "$WORK/proc-after" | head -5)"

# tree DIR [FILES]: DIR/a and DIR/a/b, read-only directories, and with FILES
# a read-only file DIR/f.
tree() {
  mkdir -p "$1/a/b" && chmod 555 "$1/a/b" "$1/a"
  [ -z "${2:-}" ] || { echo f >"$1/f" && chmod 444 "$1/f"; }
}

# ---- A bpf file system of its own, where root may make directories.
mkdir B
if mount -t bpf bpf B 2>/dev/null; then
  MOUNTED+=("$WORK/B")
  tree B
  # The kernel may show files of its own there.
  files=$(find B -mindepth 1 -maxdepth 1 ! -type d | wc -l)
  run_case "bpf" 0 B /S -- "${HEAD[@]}" "$(dirline B "$files")" "$(dirline B/a 0)" \
    "$(dirline B/a/b 0)" "$(found "$files" 3)" "$RUNTIME"
  modes "bpf" B/a=555 B/a/b=555
else
  echo "NOTE: cannot mount a bpf file system here; that case is left out"
fi

# ---- devtmpfs, told from tmpfs by the mount table, beside a tmpfs tree
# that is reset as usual.
mkdir T
if mount -t tmpfs tmpfs T 2>/dev/null; then
  MOUNTED+=("$WORK/T")
  tree T files
  RUN_UMASK=022
  run_case "tmpfs" 0 T /S -- "${HEAD[@]}" "$(dirline T 1)" "$(dirline T/a 0)" "$(dirline T/a/b 0)" \
    " Found 1 file in 3 directories." " Removed 3 attributes" "$RUNTIME"
  modes "tmpfs" T/a=755 T/a/b=755 T/f=644
else
  fail "cannot mount a tmpfs"
fi
if [ "$(findmnt -n -o FSTYPE --target /dev 2>/dev/null)" = devtmpfs ]; then
  DEVDIR=$(mktemp -d /dev/flagwipe-e2e.XXXXXX)
  tree "$DEVDIR" files
  D=$DEVDIR
  run_case "devtmpfs" 0 "$D" /S -- "${HEAD[@]}" "$(dirline "$D" 1)" "$(dirline "$D/a" 0)" \
    "$(dirline "$D/a/b" 0)" " Found 1 file in 3 directories." "$RUNTIME"
  modes "devtmpfs" "$DEVDIR/a=555" "$DEVDIR/a/b=555" "$DEVDIR/f=444"
else
  echo "NOTE: /dev is no devtmpfs here; that case is left out"
fi

finish "all kernel file system cases passed"

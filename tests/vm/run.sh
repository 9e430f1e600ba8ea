#!/usr/bin/env bash
# The Linux build on real kernel mounts, in a QEMU machine booted from the
# distribution's kernel. The host makes FAT volumes and sets their
# attributes with mtools, and reads them back with mtools once the machine
# has stopped, so that what is checked was written by no code of ours:
# every combination of read-only, hidden, system and archive on files and
# folders, nested, with long and non-ASCII names, reset by root, by the
# owner of a uid= mount and (failing) by another user, under sys_immutable
# and on a read-only mount. Also exFAT, the cost of a clean run per entry
# on FAT against ext4, SMB shares served by Samba inside the machine
# (smbhost.sh), and end-to-end scripts on ext4 under that kernel, whose
# missing newer calls make the older ways run for real.
# Usage: bash run.sh STATIC-FLAGWIPE (as root; exit 77 when no machine can
# be booted here). The end-to-end scripts run build/flagwipe of this tree.
set -u
set -f
export LC_ALL=C
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$here/../.." && pwd)
. "$REPO/tests/e2e/lib/common.sh"
. "$REPO/tests/e2e/lib/expected.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test machine is started as root, to share the host's root"
kernel=$(find /boot -maxdepth 1 -name 'vmlinuz-*' 2>/dev/null | sort -V | tail -n 1)
version=${kernel#/boot/vmlinuz-}
[ -n "$kernel" ] && [ -r "$kernel" ] && [ -d "/lib/modules/$version" ] ||
  skip "no kernel with its modules in /boot (package linux-image-amd64)"
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64"
[ -x "$REPO/build/flagwipe" ] || { echo "FAIL: no build/flagwipe for the end-to-end scripts"; exit 1; }
begin "$1"
# FLAGWIPE_VM_KEEP=1 keeps the work folder (volumes, results, console).
[ "${FLAGWIPE_VM_KEEP:-}" = 1 ] && trap 'echo "kept: $WORK"' EXIT
export MTOOLS_SKIP_CHECK=1
# mtools reads and prints names in the locale's character set.
mt() { LC_ALL=C.UTF-8 "$@"; }

# ---- The FAT tree, "TYPE BITS PATH" in the order it is made, which is
# the order the directories list it in. BITS: the lower-case letters of
# read-only, hidden, system, archive, or 0. long adds the names an 8.3
# volume cannot hold.
COMBOS=(0 r h s a rh rs ra hs ha sa rhs rha rsa hsa rhsa)
fixture() {
  local i c
  for c in "${COMBOS[@]}"; do echo "f $c f_$c.txt"; done
  for i in "${!COMBOS[@]}"; do
    c=${COMBOS[$i]}
    echo "d $c d_$c"
    echo "f ${COMBOS[$(((i + 5) % 16))]} d_$c/in_$c.txt"
  done
  echo "d hs d_rhsa/deep"
  echo "d ra d_rhsa/deep/deeper"
  echo "f rhsa d_rhsa/deep/deeper/leaf.txt"
  [ "$1" = long ] || return 0
  echo "f rhsa A rather long file name needing several entries.txt"
  echo "d rs Folder with a long name"
  echo "f rhsa Folder with a long name/Grüße – 日本語.txt"
  echo "d h Ünïcödé"
  echo "f sa Ünïcödé/ファイル.txt"
}

# make_fat IMAGE FAT-BITS LONG: a volume holding the fixture, contents of
# many sizes, the attributes set last.
make_fat() {
  local image=$1 type bits path n=0 flag flags
  truncate -s 64M "$image"
  if [ "$2" = 32 ]; then mkfs.vfat -F 32 -s 1 -n FLAGWIPE "$image" >/dev/null
  else mkfs.vfat -F "$2" -n FLAGWIPE "$image" >/dev/null; fi
  while read -r type bits path; do
    if [ "$type" = d ]; then mt mmd -i "$image" "::/$path"; continue; fi
    n=$((n + 1))
    yes "$path" | head -c $((n * n * 97 % 5000)) >content
    mt mcopy -i "$image" content "::/$path"
  done < <(fixture "$3")
  while read -r type bits path; do
    flags=()
    for flag in r h s a; do
      if [[ $bits == *$flag* ]]; then flags+=("+$flag"); else flags+=("-$flag"); fi
    done
    mt mattrib -i "$image" "${flags[@]}" "::/$path"
  done < <(fixture "$3")
}

# state IMAGE PREFIX: what mtools reads of a volume: attributes, the
# listing (names, sizes, times) and a checksum of every file's contents.
state() {
  mt mattrib -/ -i "$1" :: >"$2.attrib"
  mt mdir -/ -a -i "$1" :: >"$2.mdir"
  rm -rf copy && mkdir copy && mt mcopy -s -n -i "$1" :: copy/
  (cd copy && find . -type f -exec sha256sum {} + | sort) >"$2.sums"
  chmod -R u+w copy && rm -rf copy
}

# outcome RULE BITS: what a run does to an entry: "reset", "failed", or
# "none" for an entry with none of the four. RULE all: each entry is reset;
# none: each fails; nosys: one with system fails (sys_immutable without
# CAP_LINUX_IMMUTABLE), the others are reset.
outcome() {
  if [ -z "$2" ]; then echo none
  elif [ "$1" = all ] || { [ "$1" = nosys ] && [[ $2 != *s* ]]; }; then echo reset
  else echo failed; fi
}

# bits_of ATTRIB-FILE: "PATH<TAB>bits" for each entry mattrib listed.
bits_of() {
  local line attr path bits
  while IFS= read -r line; do
    attr=${line%%::/*} path=${line#*::/}
    [ -n "$path" ] || continue
    bits=""
    [[ $attr == *R* ]] && bits+=r
    [[ $attr == *H* ]] && bits+=h
    [[ $attr == *S* ]] && bits+=s
    [[ $attr == *A* ]] && bits+=a
    printf '%s\t%s\n' "$path" "$bits"
  done <"$1"
}

# expect IMAGE START RULE PREFIX: from the volume as it was before the run,
# the exact output of a run (PREFIX.expected), the attributes mtools must
# read afterwards (PREFIX.attrib-after) and each entry's path, type (f or
# d), bits and outcome (PREFIX.outcomes). The walk is breadth first, each directory in the
# order it lists its entries.
expect() {
  local image=$1 start=$2 rule=$3 prefix=$4
  local -A bits=() result=() kind=()
  local path b type line attr queue=("") i=0 dir entry files dirs=0 total=0 changed=0 errors=0
  while IFS=$'\t' read -r path b; do bits[$path]=$b; done < <(bits_of "$prefix.before.attrib")
  {
    lines "${HEAD[@]}"
    while [ "$i" -lt "${#queue[@]}" ]; do
      dir=${queue[$i]} files=0
      while IFS= read -r entry; do
        path=${entry#::/} type=f
        if [ "${path%/}" != "$path" ]; then path=${path%/} type=d && queue+=("$path")
        else files=$((files + 1)); fi
        result[$path]=$(outcome "$rule" "${bits[$path]}")
        kind[$path]=$type
        case ${result[$path]} in
        reset) changed=$((changed + 1)) ;;
        failed) errors=$((errors + 1)) && lines "Error: failed to change \"$start/$path\"" ;;
        esac
      done < <(mt mdir -b -a -i "$image" "::/$dir")
      total=$((total + files)) dirs=$((dirs + 1)) i=$((i + 1))
      lines "$(dirline "$start${dir:+/$dir}" "$files")"
    done
    local fw=files dw=directories
    [ "$total" -eq 1 ] && fw=file
    [ "$dirs" -eq 1 ] && dw=directory
    lines " Found $(grouped "$total") $fw in $(grouped "$dirs") $dw."
    [ "$changed" -eq 0 ] || lines " Removed $(grouped "$changed") attribute$([ "$changed" -eq 1 ] || echo s)"
    [ "$errors" -eq 0 ] || lines " Found $errors error$([ "$errors" -eq 1 ] || echo s). This may be due to active files or directories."
    lines "$RUNTIME"
  } >"$prefix.expected"
  for path in "${!result[@]}"; do
    printf '%s\t%s\t%s\t%s\n' "$path" "${kind[$path]}" "${bits[$path]:-0}" "${result[$path]}"
  done |
    sort >"$prefix.outcomes"
  while IFS= read -r line; do
    attr=${line%%::/*} path=${line#*::/}
    if [ -n "$path" ] && [ "${result[$path]}" = reset ]; then
      printf '%*s%s\n' "${#attr}" "" "::/$path"
    else
      printf '%s\n' "$line"
    fi
  done <"$prefix.before.attrib" >"$prefix.attrib-after"
}

# modes_expected SERIAL FSTYPE FILE-MODE DIR-MODE PREFIX WHEN: the modes the
# guest must see (sorted as it sorts them) before the run or after it: an
# entry with read-only has no write bit until its reset, but on vfat a
# directory's mode never shows read-only (no rodir option); msdos shows it.
modes_expected() {
  local serial=$1 fs=$2 file=$((8#$3)) dir=$((8#$4)) prefix=$5 when=$6 path type bits result mode
  {
    printf '%o %s\n' "$dir" "$serial"
    while IFS=$'\t' read -r path type bits result; do
      mode=$file
      [ "$type" = d ] && mode=$dir
      if { [ "$type" = f ] || [ "$fs" = msdos ]; } && [[ $bits == *r* ]] &&
        ! { [ "$when" = after ] && [ "$result" = reset ]; }; then
        mode=$((mode & ~8#222))
      fi
      printf '%o %s\n' "$mode" "$serial/$path"
    done <"$prefix.outcomes"
  } | sort
}

# ---- The volumes: SERIAL FSTYPE OPTIONS RUNNER ACTION RULE FILE-MODE
# DIR-MODE, the first five as the guest reads them (guest.sh). Each FAT
# scenario has a volume of its own, a copy of one made once per FAT size.
OWNED=uid=1000,gid=1000
VOLUMES="
f16-root vfat - root wipe all 755 755
f32-root vfat - root wipe all 755 755
m16-root msdos - root wipe all 755 755
f16-owner vfat $OWNED,fmask=0133,dmask=0022 owner wipe all 644 755
f32-owner vfat $OWNED,fmask=0133,dmask=0022 owner wipe all 644 755
f16-other vfat $OWNED other wipe none 755 755
f32-other vfat $OWNED other wipe none 755 755
f32-sysimm vfat $OWNED,sys_immutable owner wipe nosys 755 755
f16-ro vfat ro root wipe none 755 755"
make_fat fat16.img 16 long
make_fat fat32.img 32 long
make_fat msdos.img 16 short
: >plan
while read -r serial fs options runner action rule fmode dmode; do
  [ -n "$serial" ] || continue
  case $serial in m16-*) cp msdos.img "$serial.img" ;; f16-*) cp fat16.img "$serial.img" ;;
  *) cp fat32.img "$serial.img" ;; esac
  state "$serial.img" "$serial.before"
  expect "$serial.img" "$serial" "$rule" "$serial"
  echo "$serial $fs $options $runner $action" >>plan
done <<<"$VOLUMES"

# exFAT: made by the guest, since no tool here writes one.
truncate -s 64M exfat.img && mkfs.exfat exfat.img >/dev/null
echo "exfat exfat - root make" >>plan

# The cost per entry: the same tree of 50 folders of 200 files each, on
# FAT32 and on ext4 (which keeps user.DOSATTRIB).
COST_DIRS=50 COST_FILES=200
mkdir cost
for ((d = 0; d < COST_DIRS; d++)); do
  mkdir "cost/dir$d"
  for ((f = 0; f < COST_FILES; f++)); do : >"cost/dir$d/file$f"; done
done
truncate -s 64M cost-fat.img && mkfs.vfat -F 32 -s 1 cost-fat.img >/dev/null
for ((d = 0; d < COST_DIRS; d++)); do mt mcopy -s -i cost-fat.img "cost/dir$d" ::/; done
truncate -s 128M cost-ext4.img && mkfs.ext4 -q -d cost cost-ext4.img
rm -rf cost
echo "cost-fat vfat - root cost" >>plan
echo "cost-ext4 ext4 - root cost" >>plan

# ---- SMB shares: smbhost.sh here, smb.sh in the machine. (begin)
. "$here/smbhost.sh"
smb_plan plan
# ---- SMB shares (end)

# ext4 for the end-to-end scripts, as /tmp of the host's root.
# FLAGWIPE_VM_E2E names them, a comma between; empty leaves them out.
E2E=${FLAGWIPE_VM_E2E-modes,linkrace}
if [ -n "$E2E" ]; then
  truncate -s 1G work.img && mkfs.ext4 -q work.img
  echo "work ext4 $E2E root e2e" >>plan
fi

bash "$here/initramfs.sh" "$version" "$BIN" plan "$REPO" initramfs.gz ||
  { echo "FAIL: could not build the initramfs"; exit 1; }
mkdir results
drives=()
while read -r serial _; do
  drives+=(-drive "file=$WORK/$serial.img,if=none,id=$serial,format=raw"
    -device "virtio-blk-pci,drive=$serial,serial=$serial")
done <plan
# KVM has been seen to hang in the firmware; TCG boots in seconds.
echo "volumes made in $SECONDS s"
started=$SECONDS
timeout 900 qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd initramfs.gz -append "console=ttyS0 panic=-1 quiet" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$WORK/results,mount_tag=results,security_model=none" \
  "${drives[@]}" </dev/null >console.log 2>&1
status=$?
echo "machine ran $((SECONDS - started)) s (status $status)"
if [ ! -s results/guest.log ]; then
  echo "--- the machine's console, last lines:"
  tail -n 40 console.log
  grep -q '^VM: ' console.log && { echo "FAIL: the machine booted but left no results"; exit 1; }
  skip "THE TEST MACHINE DID NOT BOOT (qemu status $status); nothing was checked in it"
fi

# ---- FAT: the output exact, then what mtools reads: the attributes each
# outcome leaves, and the listing and contents as they were.
while read -r serial fs options runner action rule fmode dmode; do
  [ -n "$serial" ] || continue
  r=results/$serial
  [ -f "$r.rc" ] || { fail "$serial: no run in the machine"; continue; }
  [ "$(cat "$r.rc")" = 0 ] || fail "$serial: exit status $(cat "$r.rc")"
  [ -s "$r.err" ] && fail "$serial: wrote to stderr: $(head -c 200 "$r.err")"
  normalize <"$r.out" >"$serial.actual"
  same "$serial: output" "$serial.expected" "$serial.actual"
  state "$serial.img" "$serial.after"
  same "$serial: attributes (mattrib)" "$serial.attrib-after" "$serial.after.attrib"
  same "$serial: listing (mdir)" "$serial.before.mdir" "$serial.after.mdir"
  same "$serial: contents" "$serial.before.sums" "$serial.after.sums"
  modes_expected "$serial" "$fs" "$fmode" "$dmode" "$serial" before >"$serial.modes-before"
  modes_expected "$serial" "$fs" "$fmode" "$dmode" "$serial" after >"$serial.modes-after"
  same "$serial: modes before the run" "$serial.modes-before" "$r.before"
  same "$serial: modes after the run" "$serial.modes-after" "$r.after"
  same "$serial: modes after a fresh mount" "$serial.modes-after" "$r.remounted"
done <<<"$VOLUMES"

# ---- exFAT: read-only is all the driver lets a run see and clear, through
# the mode; it refuses the FAT calls, so the run takes the mode's way. The
# guest made: sub, ro-dir (a directory cannot be made read-only there),
# ro-file, rw-file, sub/ro-inner. Linux 6.1's driver gives the files their
# write bits but keeps read-only in the directory entry: after a fresh
# mount they are read-only again.
if [ -f results/exfat.rc ]; then
  lines "${HEAD[@]}" "$(dirline exfat 2)" "$(dirline exfat/sub 1)" "$(dirline exfat/ro-dir 0)" \
    " Found 3 files in 3 directories." " Removed 2 attributes" "$RUNTIME" >exfat.expected
  normalize <results/exfat.out >exfat.actual
  same "exfat: output" exfat.expected exfat.actual
  printf '%s\n' "755 exfat" "755 exfat/ro-dir" "555 exfat/ro-file" "755 exfat/rw-file" \
    "755 exfat/sub" "555 exfat/sub/ro-inner" | sort >exfat.modes-before
  sed 's/^555/755/' exfat.modes-before | sort >exfat.modes-after
  same "exfat: modes before the run" exfat.modes-before results/exfat.before
  same "exfat: modes after the run" exfat.modes-after results/exfat.after
  same "exfat: modes after a fresh mount" exfat.modes-before results/exfat.remounted
else
  fail "exfat: no run in the machine"
fi

# ---- The cost of a clean run per entry (files and folders), the best of
# three runs, in the emulated machine.
# ext4 adds lost+found.
for serial in cost-fat cost-ext4; do
  dirs=$((COST_DIRS + 1))
  [ "$serial" = cost-ext4 ] && dirs=$((dirs + 1))
  entries=$((COST_DIRS * COST_FILES + dirs))
  if ! grep -aq "^ Found $(grouped $((COST_DIRS * COST_FILES))) files in $dirs directories."$'\r'"\$" \
    "results/$serial.out" 2>/dev/null; then
    fail "$serial: the clean run did not walk the tree"
    continue
  fi
  best=$(sort -n -k2 "results/$serial.times" | head -n 1 | cut -d' ' -f2)
  stat=$(sort -n -k3 "results/$serial.times" | head -n 1 | cut -d' ' -f3)
  echo "cost: $serial: a clean run $((best * 10)) ms for $entries entries," \
    "$((best * 10000 / entries)) us per entry; find's stat of each $((stat * 10000 / entries)) us"
done

# ---- SMB shares (smbhost.sh).
smb_check

# ---- ext4 under this kernel: the end-to-end scripts in the chroot.
[ -z "$E2E" ] || echo "kernel in the machine: $(cat results/e2e-kernel 2>/dev/null || echo unknown)"
for script in ${E2E//,/ }; do
  rc=$(cat "results/e2e-$script.rc" 2>/dev/null || echo none)
  tail -n 3 "results/e2e-$script.log" 2>/dev/null | sed "s/^/$script: /"
  [ "$rc" = 0 ] || fail "$script.sh in the machine: status $rc"
done
finish "PASS: real kernel mounts in the test machine"

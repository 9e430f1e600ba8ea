#!/usr/bin/env bash
# The Linux build on real kernel mounts, in QEMU machines booted from the
# distribution's kernels, each of them in turn (kernels.sh: Debian 12's 6.1
# and 6.12). The host makes FAT volumes and sets their attributes with
# mtools, and reads them back with mtools once the machine has stopped, so
# that what is checked was written by no code of ours: every combination of
# read-only, hidden, system and archive on files and folders, nested, with
# long and non-ASCII names, reset by root, by the owner of a uid= mount and
# (failing) by another user, under quiet and sys_immutable and on a
# read-only mount. Likewise an NTFS volume made and read back with ntfs-3g,
# for the kernel's own ntfs3 driver where a kernel has it. Also exFAT as
# each kernel's driver gives it, the cost of a clean run per entry on FAT
# against its floor and on ext4, and end-to-end scripts on ext4 under the
# kernel, whose missing newer calls make the older ways run for real.
# Usage: bash run.sh STATIC-FLAGWIPE (as root; exit 77 when no machine can
# be booted here). The end-to-end scripts run build/flagwipe of this tree;
# the FAT floor is bench/fat_floor beside STATIC-FLAGWIPE. The kernels are
# unpacked into kernels/ there (FLAGWIPE_VM_SERIES: the series to boot, a
# space between).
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
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64"
[ -x "$REPO/build/flagwipe" ] || { echo "FAIL: no build/flagwipe for the end-to-end scripts"; exit 1; }
FLOOR=$(dirname "$1")/bench/fat_floor
[ -x "$FLOOR" ] || { echo "FAIL: no $FLOOR beside $1"; exit 1; }
FLOOR=$(realpath "$FLOOR")
kernels=$(bash "$here/kernels.sh" "$(dirname "$1")/kernels" ${FLAGWIPE_VM_SERIES:-})
case $? in
0) ;;
77) skip "a kernel to boot could not be had here (see above)" ;;
*) echo "FAIL: the kernels could not be unpacked"; exit 1 ;;
esac
begin "$1"
# Each check's failure names the kernel it ran on.
KERNEL=""
fail() {
  printf 'FAIL: %s%s\n' "${KERNEL:+$KERNEL: }" "$*"
  failures=$((failures + 1))
}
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

# outcome RULE BITS TYPE: what a run does to an entry: "reset", "failed",
# or "none" for an entry with none of the four. RULE all: each entry is
# reset; none: each fails; nosys: one with system fails (sys_immutable
# without CAP_LINUX_IMMUTABLE), the others are reset; quiet: a file with
# read-only fails and loses its other bits (a quiet mount keeps read-only
# of a file from a user who does not own the volume, and says nothing), the
# others are reset.
outcome() {
  if [ -z "$2" ]; then echo none
  elif [ "$1" = all ] || { [ "$1" = nosys ] && [[ $2 != *s* ]]; } ||
    { [ "$1" = quiet ] && { [ "$3" = d ] || [[ $2 != *r* ]]; }; }; then echo reset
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
        result[$path]=$(outcome "$rule" "${bits[$path]}" "$type")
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
    elif [ -n "$path" ] && [ "$rule" = quiet ]; then
      printf '%s%s\n' "${attr//[ASH]/ }" "::/$path"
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
f32-quiet vfat $OWNED,quiet other wipe quiet 755 755
f32-sysimm vfat $OWNED,sys_immutable owner wipe nosys 755 755
f16-ro vfat ro root wipe none 755 755"
# Everything the machines start from is made once, in src; each kernel's
# machine gets copies of its own.
mkdir src && cd src || exit 1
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
rm fat16.img fat32.img msdos.img

# exFAT: made by the guest, since no tool here writes one, and given a
# read-only folder by exfat_attr there.
truncate -s 64M exfat.img && mkfs.exfat exfat.img >/dev/null
gcc -O2 -static -o exfat_attr "$here/exfat_attr.c" || { echo "FAIL: cannot build exfat_attr"; exit 1; }
echo "exfat exfat - root make" >>plan

# NTFS, made with mkntfs and given its attributes through ntfs-3g, "TYPE
# WORD PATH" (the word as ntfs-3g shows it; 0x80 is a file with none).
NTFS_TREE="
f 0x00000080 plain.txt
f 0x00000001 r.txt
f 0x00000002 h.txt
f 0x00000004 s.txt
f 0x00000020 a.txt
f 0x00000027 rhsa.txt
f 0x00002021 ra-not-indexed.txt
d 0x00000010 folder
d 0x00000011 folder-r
f 0x00000080 folder-r/plain.txt
d 0x00000037 folder-rhsa
f 0x00000027 folder-rhsa/inner.txt
d 0x00000012 folder-rhsa/deep
f 0x00000021 folder-rhsa/deep/leaf.txt"
NTFS=""
if command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null && [ -c /dev/fuse ]; then
  truncate -s 64M ntfs.img && mkntfs -F -Q -q ntfs.img >/dev/null 2>&1 && mkdir ntfs-mnt &&
    ntfs-3g ntfs.img ntfs-mnt && NTFS=1
  while [ -n "$NTFS" ] && read -r type word path; do
    [ -n "$type" ] || continue
    if [ "$type" = d ]; then mkdir "ntfs-mnt/$path"; else echo "$path" >"ntfs-mnt/$path"; fi
  done <<<"$NTFS_TREE"
  # The attributes last: a file made in a folder would change nothing, but
  # read-only is set on a folder's files only once they are written.
  while [ -n "$NTFS" ] && read -r type word path; do
    [ -n "$type" ] || continue
    setfattr -n system.ntfs_attrib_be -v "$word" "ntfs-mnt/$path" || NTFS=""
  done <<<"$NTFS_TREE"
  umount ntfs-mnt 2>/dev/null
  rmdir ntfs-mnt 2>/dev/null
fi
[ -n "$NTFS" ] || echo "NOTE: no NTFS volume could be made here (mkntfs, ntfs-3g, /dev/fuse): ntfs3 is not checked"

# ntfs_words IMAGE: "PATH WORD" of each entry of the tree, read by ntfs-3g.
ntfs_words() {
  local type word path
  mkdir ntfs-mnt && ntfs-3g -o ro "$1" ntfs-mnt || { rmdir ntfs-mnt; return 1; }
  while read -r type word path; do
    [ -n "$type" ] || continue
    printf '%s %s\n' "$path" \
      "$(getfattr -e hex --only-values -n system.ntfs_attrib_be "ntfs-mnt/$path" 2>/dev/null | od -An -tx1 | tr -d ' \n')"
  done <<<"$NTFS_TREE"
  umount ntfs-mnt
  rmdir ntfs-mnt
}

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

# A run cut short: FAT32 remounted read-only in the middle of a run (the
# guest waits for FAULT_AT to lose read-only). 40 folders of 100 files,
# every entry read-only and archive.
FAULT_DIRS=40 FAULT_FILES=100 FAULT_AT=dir3/file1
mkdir fault
for ((d = 1; d <= FAULT_DIRS; d++)); do
  mkdir "fault/dir$d"
  for ((f = 1; f <= FAULT_FILES; f++)); do : >"fault/dir$d/file$f"; done
done
truncate -s 64M fault.img && mkfs.vfat -F 32 -s 1 fault.img >/dev/null
for ((d = 1; d <= FAULT_DIRS; d++)); do mt mcopy -s -i fault.img "fault/dir$d" ::/; done
mt mattrib -/ -i fault.img +r +a '::/*'
rm -rf fault
echo "fault vfat $FAULT_AT root fault" >>plan

# ext4 for the end-to-end scripts, as /tmp of the host's root.
# FLAGWIPE_VM_E2E names them, a comma between; empty leaves them out. The
# link race runs on the first kernel only: it is slow under emulation, and
# the host runs it both ways.
E2E=${FLAGWIPE_VM_E2E-modes,linkrace,fatswap}
[ -z "$E2E" ] || { truncate -s 1G work.img && mkfs.ext4 -q work.img; }
# A FAT32 volume for the scripts that need one (fatswap).
if [[ ",$E2E," == *,fatswap,* ]]; then
  truncate -s 64M e2efat.img && mkfs.vfat -F 32 -s 1 e2efat.img >/dev/null
  echo "e2efat vfat - root spare" >>plan
fi
echo "volumes made in $SECONDS s"
cd "$WORK" || exit 1

# exfat_way VERSION: how the kernel's exfat driver is reached: "mode" where
# it refuses the FAT calls (6.1: read-only alone, through the mode), "fat"
# where it answers them (6.12).
exfat_way() {
  case $1 in
  6.1.*) echo mode ;;
  6.12.*) echo fat ;;
  *) echo unknown ;;
  esac
}

# ntfs3_in VERSION TREE: whether the kernel has ntfs3 (its build config).
ntfs3_in() { grep -q '^CONFIG_NTFS3_FS=[ym]' "$2/boot/config-$1" 2>/dev/null; }

# boot VERSION TREE E2E: in the kernel's folder, boots it over copies of
# the volumes; "booted" there tells that it ran. The machines of the
# kernels run side by side.
boot() {
  local version=$1 tree=$2 e2e=$3 status started serial
  cd "$WORK/$version" || return
  cp -a --sparse=always "$WORK/src/." .
  [ -z "$NTFS" ] || ! ntfs3_in "$version" "$tree" || echo "ntfs ntfs3 - root wipe" >>plan
  [ -z "$e2e" ] || echo "work ext4 $e2e root e2e" >>plan
  bash "$here/initramfs.sh" "$version" "$tree" "$BIN" plan "$REPO" initramfs.gz "$FLOOR" exfat_attr ||
    { echo "could not build the initramfs"; return; }
  mkdir results
  local drives=()
  while read -r serial _; do
    drives+=(-drive "file=$PWD/$serial.img,if=none,id=$serial,format=raw"
      -device "virtio-blk-pci,drive=$serial,serial=$serial")
  done <plan
  # KVM has been seen to hang in the firmware; TCG boots in seconds.
  started=$SECONDS
  timeout 900 qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 -nographic -no-reboot \
    -kernel "$tree/boot/vmlinuz-$version" -initrd initramfs.gz \
    -append "console=ttyS0 panic=-1 quiet" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$PWD/results,mount_tag=results,security_model=none" \
    "${drives[@]}" </dev/null >console.log 2>&1
  status=$?
  echo "$version: machine ran $((SECONDS - started)) s (status $status)"
  echo "$status" >booted
}

# machine VERSION TREE E2E: checks what the kernel's machine left; the
# failures name the kernel.
machine() {
  local version=$1 tree=$2 e2e=$3 ntfs3="" r serial fs options runner action rule
  local fmode dmode best floor stat dirs entries way removed
  KERNEL=$version
  cd "$WORK/$version" || return
  ntfs3_in "$version" "$tree" && ntfs3=1
  [ -z "$NTFS" ] || [ -n "$ntfs3" ] || echo "$version: no ntfs3 in this kernel (CONFIG_NTFS3_FS unset)"
  cat boot.log
  [ -f booted ] || { fail "the machine was not started"; return; }
  if [ ! -s results/guest.log ]; then
    echo "--- the machine's console, last lines:"
    tail -n 40 console.log
    grep -q '^VM: ' console.log && { fail "the machine booted but left no results"; return; }
    skip "THE TEST MACHINE OF $version DID NOT BOOT (qemu status $(cat booted)); nothing was checked in it"
  fi

  # ---- FAT: the output exact, then what mtools reads: the attributes
  # each outcome leaves, and the listing and contents as they were.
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

  # ---- exFAT. The guest made: sub, ro-dir, ro-file, rw-file,
  # sub/ro-inner, made read-only what it could through the mode (files),
  # and gave ro-dir read-only in its entry on the disk. Where the driver
  # refuses the FAT calls (6.1), read-only of a file is all a run sees and
  # clears, through the mode; the driver gives the files their write bits
  # but keeps read-only in the directory entry, so that after a fresh mount
  # they are read-only again, and the folder keeps its bit unseen. Where it
  # answers them (6.12), the FAT store is taken: the three files, each with
  # archive as the driver makes them, are cleared and stay so, and the
  # folder's bit, which the driver never shows, is written away uncounted.
  way=$(exfat_way "$version")
  echo "$version: exfat is reached through the $way"
  if [ "$way" = unknown ]; then
    fail "exfat: no expectation for this kernel's driver"
  elif [ -f results/exfat.rc ]; then
    removed=2
    [ "$way" = fat ] && removed=3
    lines "${HEAD[@]}" "$(dirline exfat 2)" "$(dirline exfat/sub 1)" "$(dirline exfat/ro-dir 0)" \
      " Found 3 files in 3 directories." " Removed $removed attributes" "$RUNTIME" >exfat.expected
    normalize <results/exfat.out >exfat.actual
    same "exfat: output" exfat.expected exfat.actual
    printf '%s\n' "755 exfat" "755 exfat/ro-dir" "555 exfat/ro-file" "755 exfat/rw-file" \
      "755 exfat/sub" "555 exfat/sub/ro-inner" | sort >exfat.modes-before
    sed 's/^555/755/' exfat.modes-before | sort >exfat.modes-after
    same "exfat: modes before the run" exfat.modes-before results/exfat.before
    same "exfat: modes after the run" exfat.modes-after results/exfat.after
    local folder="ro-dir: attributes 0x0011"
    if [ "$way" = fat ]; then
      same "exfat: modes after a fresh mount" exfat.modes-after results/exfat.remounted
      folder="ro-dir: attributes 0x0010"
    else
      same "exfat: modes after a fresh mount" exfat.modes-before results/exfat.remounted
    fi
    grep -qx "ro-dir: attributes 0x0011" results/exfat.made 2>/dev/null ||
      fail "exfat: ro-dir was not made read-only: $(cat results/exfat.made 2>/dev/null)"
    [ "$(cat results/exfat.ro-dir 2>/dev/null)" = "$folder" ] ||
      fail "exfat: after the run the disk holds $(cat results/exfat.ro-dir 2>/dev/null), not $folder"
    echo "$version: exfat: a read-only folder after the run: $(cat results/exfat.ro-dir 2>/dev/null)"
  else
    fail "exfat: no run in the machine"
  fi

  # ---- ntfs3: the run's account, then every entry's word as ntfs-3g reads
  # it: the four bits gone, every other bit kept (a file left with none
  # reads as 0x80; a folder keeps its 0x10, and one that ntfs3 wrote holds
  # the 0x10000000 of that driver's word too).
  if grep -qw ntfs3 results/filesystems 2>/dev/null; then
    [ -n "$ntfs3" ] || fail "ntfs3 is offered by a kernel built without it"
  else
    [ -z "$ntfs3" ] || fail "ntfs3 is built but was not offered in the machine"
  fi
  if [ -n "$NTFS" ] && [ -n "$ntfs3" ]; then
    ntfs_check
  fi

  fault_check

  # ---- The cost of a clean run per entry (files and folders), the best
  # of five runs, in the emulated machine; on FAT against its floor.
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
    echo "cost: $version: $serial: a clean run $((best * 10)) ms for $entries entries," \
      "$((best * 10000 / entries)) us per entry; find's stat of each $((stat * 10000 / entries)) us"
    [ "$serial" = cost-fat ] || continue
    if ! grep -q "^$((entries - 1)) entries in $dirs directories, 0 unread" results/cost-fat.floor; then
      fail "cost-fat: the floor did not read every entry: $(head -n 1 results/cost-fat.floor)"
      continue
    fi
    floor=$(sort -n -k4 "results/$serial.times" | head -n 1 | cut -d' ' -f4)
    echo "cost: $version: cost-fat: the floor (getdents64, then openat, FAT_IOCTL_GET_ATTRIBUTES" \
      "and close per entry) $((floor * 10)) ms: the clean run takes" \
      "$(awk -v a="$best" -v b="$floor" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')x the floor"
  done

  # ---- ext4 under this kernel: the end-to-end scripts in the chroot.
  [ -z "$e2e" ] || echo "$version: kernel in the machine: $(cat results/e2e-kernel 2>/dev/null || echo unknown)"
  local script rc
  for script in ${e2e//,/ }; do
    rc=$(cat "results/e2e-$script.rc" 2>/dev/null || echo none)
    tail -n 3 "results/e2e-$script.log" 2>/dev/null | sed "s/^/$version: $script: /"
    [ "$rc" = 0 ] || fail "$script.sh in the machine: status $rc"
  done
  KERNEL=""
  cd "$WORK" || exit 1
}

# fault_check: the run cut short by a read-only remount must have told
# what the volume holds: the entries left with attributes are exactly those
# with a failure line, and every other one was counted.
fault_check() {
  local removed left total
  [ -f results/fault.rc ] || { fail "fault: no run in the machine"; return; }
  [ "$(cat results/fault.rc)" = 0 ] || fail "fault: exit status $(cat results/fault.rc)"
  [ -s results/fault.err ] && fail "fault: wrote to stderr: $(head -c 200 results/fault.err)"
  mt mattrib -/ -i fault.img :: >fault.after.attrib
  bits_of fault.after.attrib | awk -F'\t' '$2 != "" { print "fault/" $1 }' | sort >fault.left
  tr -d '\r' <results/fault.out | sed -n 's/^Error: failed to change "\(.*\)"$/\1/p' | sort >fault.failed
  same "fault: the entries with a failure line are those left with attributes" fault.left fault.failed
  removed=$(tr -d '\r,' <results/fault.out | sed -n 's/^ Removed \([0-9]*\) attributes*$/\1/p')
  left=$(wc -l <fault.left)
  total=$((FAULT_DIRS + FAULT_DIRS * FAULT_FILES))
  [ $((${removed:-0} + left)) -eq "$total" ] ||
    fail "fault: ${removed:-0} counted and $left left of $total entries"
  if [ "$(cat results/fault.remount 2>/dev/null)" != mid-run ] || [ "${removed:-0}" -eq 0 ] ||
    [ "$left" -eq 0 ]; then
    fail "fault: the volume was not remounted read-only in the middle of the run"
  fi
  echo "$version: fault: remounted read-only mid-run: ${removed:-0} resets counted, all on the" \
    "disk; $left failure lines, each for an entry left with its attributes"
}

# ntfs_check: in a kernel's folder, the ntfs volume after its run.
ntfs_check() {
  local files=0 dirs=1 changed=0 type word path want got
  [ -f results/ntfs.rc ] || { fail "ntfs: no run in the machine"; return; }
  [ "$(cat results/ntfs.rc)" = 0 ] || fail "ntfs: exit status $(cat results/ntfs.rc)"
  [ -s results/ntfs.err ] && fail "ntfs: wrote to stderr: $(head -c 200 results/ntfs.err)"
  : >ntfs.words-expected
  while read -r type word path; do
    [ -n "$type" ] || continue
    if [ "$type" = d ]; then dirs=$((dirs + 1)); else files=$((files + 1)); fi
    [ $((word & 0x27)) -eq 0 ] || changed=$((changed + 1))
    want=$((word & ~0x27))
    [ "$type" = f ] && [ "$want" -eq 0 ] && want=$((0x80))
    [ "$type" = d ] && [ $((word & 0x27)) -ne 0 ] && want=$((want | 0x10000000))
    printf '%s %08x\n' "$path" "$want" >>ntfs.words-expected
  done <<<"$NTFS_TREE"
  grep -aq "^ Found $files files in $dirs directories."$'\r'"\$" results/ntfs.out ||
    fail "ntfs: the run did not walk the tree: $(grep -a Found results/ntfs.out)"
  grep -aq "^ Removed $changed attributes"$'\r'"\$" results/ntfs.out ||
    fail "ntfs: $changed attributes should have been removed: $(grep -a Removed results/ntfs.out)"
  grep -aq '^Error' results/ntfs.out && fail "ntfs: failure lines: $(grep -a '^Error' results/ntfs.out)"
  ntfs_words ntfs.img >ntfs.words-after || fail "ntfs: ntfs-3g cannot mount the volume after the run"
  same "ntfs: words after the run (ntfs-3g)" ntfs.words-expected ntfs.words-after
}

# e2e_of INDEX: the end-to-end scripts of the kernel listed INDEX-th.
e2e_of() {
  if [ "$1" -eq 0 ]; then echo "$E2E"
  else echo ",$E2E," | sed 's/,linkrace,/,/g; s/^,//; s/,$//'; fi
}
index=0
while read -r version tree; do
  [ -n "$version" ] || continue
  mkdir "$WORK/$version"
  boot "$version" "$tree" "$(e2e_of "$index")" >"$WORK/$version/boot.log" 2>&1 &
  index=$((index + 1))
done <<<"$kernels"
wait
index=0
while read -r version tree; do
  [ -n "$version" ] || continue
  machine "$version" "$tree" "$(e2e_of "$index")"
  index=$((index + 1))
done <<<"$kernels"
echo "the test machines took $SECONDS s in all"
finish "PASS: real kernel mounts in the test machines"

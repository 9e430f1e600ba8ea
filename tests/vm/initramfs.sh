#!/usr/bin/env bash
# Builds the test machine's initramfs: busybox, the kernel modules the
# checks need and every module they depend on, listed in load order, the
# statically linked flagwipe, and the guest's scripts.
# Usage: bash initramfs.sh KERNEL-VERSION TREE FLAGWIPE PLAN REPO OUT.cpio.gz
# [PROGRAM...] (TREE: the folder holding lib/modules/KERNEL-VERSION, as
# kernels.sh unpacked it; each PROGRAM, statically linked, goes to /bin).
set -euo pipefail
version=$1 tree=$2 bin=$3 plan=$4 repo=$5 out=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
# Disks, FAT and its character sets, exFAT, ext4 (crc32c at mount), and
# virtio-9p for the host's root and the results; then those a kernel may
# lack (ntfs3, not built in every kernel).
WANTED=(virtio_pci virtio_blk fat vfat msdos nls_cp437 nls_iso8859_1 nls_utf8 nls_ascii exfat
  crc32c_generic ext4 9p 9pnet_virtio)
OPTIONAL=(ntfs3)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,mnt,host,results,etc,tmp,lib/modules}

order=()
declare -A placed=()
# place MODULE: its dependencies first, then the module itself, once.
place() {
  local name=${1//-/_} dep file
  [ -z "${placed[$name]:-}" ] || return 0
  placed[$name]=1
  for dep in $(modinfo -b "$tree" -k "$version" -F depends "$name" | tr ',' ' '); do place "$dep"; done
  file=$(modinfo -b "$tree" -k "$version" -n "$name")
  # busybox's insmod loads plain modules only.
  case $file in
  /*.ko.xz) xz -dc "$file" >"$root/lib/modules/$name.ko" && order+=("$name.ko") ;;
  /*) cp "$file" "$root/lib/modules/" && order+=("${file##*/}") ;;
  *) ;; # built into the kernel
  esac
}
for module in "${WANTED[@]}"; do place "$module"; done
for module in "${OPTIONAL[@]}"; do
  modinfo -b "$tree" -k "$version" -n "$module" >/dev/null 2>&1 && place "$module"
done
printf '%s\n' "${order[@]}" >"$root/modules.order"

busybox=$(command -v busybox)
file -L "$busybox" | grep -q 'statically linked' || {
  echo "busybox at $busybox is not statically linked (package busybox-static)"
  exit 1
}
cp "$busybox" "$root/bin/busybox"
cp "$bin" "$root/bin/flagwipe"
for program in "$@"; do cp "$program" "$root/bin/"; done
cp "$here/init" "$root/init"
cp "$here/guest.sh" "$root/guest.sh"
cp "$plan" "$root/plan"
printf '%s\n' "$repo" >"$root/repo"
chmod 755 "$root" "$root/init" "$root/bin/busybox" "$root/bin/flagwipe"
# The owner of the volumes mounted with uid=, and another user.
printf 'root:x:0:0::/:/bin/sh\nowner:x:1000:1000::/:/bin/sh\nother:x:2000:2000::/:/bin/sh\n' \
  >"$root/etc/passwd"
printf 'root:x:0:\nowner:x:1000:\nother:x:2000:\n' >"$root/etc/group"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out"

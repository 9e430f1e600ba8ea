#!/usr/bin/env bash
# The Linux build on real kernel mounts, in QEMU machines booted from the
# distribution's kernels, 6.1 and 6.12 (tests/vm): a statically linked
# flagwipe and FAT floor of its own build folder in the machine's
# initramfs, and build/flagwipe of 10-linux.sh for the end-to-end scripts
# run there. Needs root; where no machine boots
# here it says so loudly and passes.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the test machine shares the host's root and is started as root"
  exit 0
fi
# The kernels are fetched by tests/vm/kernels.sh, unpacked, not installed;
# so is ksmbd-tools (it would remove samba), whose libraries are installed.
bash scripts/ensure-packages.sh g++ cmake make file cpio qemu-system-x86 kmod xz-utils \
  busybox-static dosfstools mtools exfatprogs e2fsprogs ntfs-3g attr samba smbclient python3-samba \
  libnl-genl-3-200 libglib2.0-0
[ -x build/flagwipe ] || { echo "no build/flagwipe: run 10-linux.sh first"; exit 1; }
cmake -S . -B build-vm -DCMAKE_BUILD_TYPE=Release -DFLAGWIPE_TESTS=OFF -DFLAGWIPE_WERROR=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build build-vm -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"
# The machine has no C library of its own: glibc must be linked in.
if ! file -L build-vm/flagwipe | grep -q 'statically linked' ||
  ! grep -aq 'Fatal glibc error' build-vm/flagwipe; then
  echo "build-vm/flagwipe is not linked statically with glibc"
  exit 1
fi
status=0
bash tests/vm/run.sh build-vm/flagwipe || status=$?
if [ "$status" -eq 77 ]; then
  echo "SKIPPED: NO TEST MACHINE RAN; nothing was checked on real kernel mounts (see above)"
  exit 0
fi
exit "$status"

# Helpers of the scripts in which an unprivileged user mounts a FUSE server
# inside the tree with allow_other: sourced, never run on its own. The
# script runs in a mount namespace of its own, where a copy of
# /etc/fuse.conf allows allow_other; /dev/fuse is opened up for the user
# when it is not, and set back on exit.

skip() {
  echo "SKIP: $*"
  exit 77
}

# usermount_start SCRIPT ARGS...: skips, saying why, where a user cannot
# mount a FUSE server here; otherwise runs SCRIPT again in a mount
# namespace of its own, unless it already runs in one.
usermount_start() {
  [ "$(id -u)" -eq 0 ] || skip "not root: the test lets a user mount a FUSE file system"
  local tool
  for tool in setpriv unshare fusermount3 pkg-config cc; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  [ -u "$(command -v fusermount3)" ] || skip "fusermount3 is not set-user-ID: users cannot mount"
  [ -c /dev/fuse ] || skip "/dev/fuse is missing"
  [ -f /etc/fuse.conf ] || skip "/etc/fuse.conf is missing"
  pkg-config --exists fuse3 || skip "libfuse3's headers (libfuse3-dev) are missing"
  if [ -z "${FLAGWIPE_OWN_MOUNTS:-}" ]; then
    unshare -m --propagation private true 2>/dev/null || skip "cannot make a mount namespace"
    FLAGWIPE_OWN_MOUNTS=1 exec unshare -m --propagation private bash "$@"
  fi
}

# usermount_allow: once in WORK, allows the user allow_other and /dev/fuse.
usermount_allow() {
  FUSE_MODE=$(stat -c %a /dev/fuse)
  { cat /etc/fuse.conf; echo user_allow_other; } >fuse.conf
  mount --bind "$WORK/fuse.conf" /etc/fuse.conf || skip "cannot put a fuse.conf in place"
  [ "$FUSE_MODE" = 666 ] || chmod 666 /dev/fuse
}

# usermount_restore: sets /dev/fuse back (in the cleanup).
usermount_restore() {
  [ -z "${FUSE_MODE:-}" ] || [ "$(stat -c %a /dev/fuse)" = "$FUSE_MODE" ] ||
    chmod "$FUSE_MODE" /dev/fuse
}

# Ends the server SERVER names, which fails whatever still waits on its
# mount; the lazy unmount then lets every mount below WORK go even while
# something holds it.
SERVER=""
stop_server() {
  if [ -n "$SERVER" ]; then
    kill -KILL "$SERVER" 2>/dev/null
    wait "$SERVER" 2>/dev/null
    SERVER=""
  fi
  local m
  for m in $(awk -v w="$WORK/" 'index($2, w) == 1 {print $2}' /proc/self/mounts); do
    umount -l "$m"
  done
}

# usermount_shim FILE: builds FILE, a library to preload that refuses the
# newer calls (openat2, fchmodat2, setxattrat, getxattrat) with ENOSYS, as
# an older kernel does.
usermount_shim() {
  cat >shim.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include "shim.h"
long syscall(long number, ...) {
  SYSCALL_ARGS(number, a);
  /* openat2, fchmodat2, setxattrat, getxattrat */
  if (number == 437 || number == 452 || number == 463 || number == 464) {
    errno = ENOSYS;
    return -1;
  }
  return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
EOF
  cc -shared -fPIC -I "$E2E_LIB" -o "$1" shim.c -ldl && chmod 755 "$1"
}

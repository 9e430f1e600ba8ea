# Helpers of the scripts in which root serves a FUSE file system of the
# script's own at WORK/mnt: sourced, never run on its own.

skip() {
  echo "SKIP: $*"
  exit 77
}

# rootfuse_require: skips, saying why, where root cannot build and mount a
# FUSE server here.
rootfuse_require() {
  [ "$(id -u)" -eq 0 ] || skip "not root: the test mounts a FUSE file system"
  [ -c /dev/fuse ] || skip "/dev/fuse is missing"
  pkg-config --exists fuse3 2>/dev/null || skip "libfuse3's headers (libfuse3-dev, pkg-config) are missing"
  command -v cc >/dev/null || skip "no C compiler to build the FUSE server"
}

# rootfuse_serve: builds server.c and mounts it at WORK/mnt, in the
# background as SERVER. Only the mount table is read while waiting: the
# mount point itself may never answer.
SERVER=""
rootfuse_serve() {
  # shellcheck disable=SC2046
  cc -o server server.c $(pkg-config --cflags --libs fuse3) ||
    { echo "FAIL: cannot build the FUSE server"; exit 1; }
  mkdir mnt
  ./server -f -s mnt 2>server.err &
  SERVER=$!
  for _ in $(seq 50); do
    grep -qF " $WORK/mnt " /proc/self/mounts && break
    kill -0 "$SERVER" 2>/dev/null || break
    sleep 0.1
  done
  grep -qF " $WORK/mnt " /proc/self/mounts ||
    skip "the FUSE server could not mount: $(head -c 300 server.err)"
}

# rootfuse_stop (in the cleanup): ending the server fails whatever still
# waits on the mount; the lazy unmount then lets it go even while something
# holds it.
rootfuse_stop() {
  if [ -n "$SERVER" ]; then
    kill -KILL "$SERVER" 2>/dev/null
    wait "$SERVER" 2>/dev/null
    SERVER=""
  fi
  grep -qF " $WORK/mnt " /proc/self/mounts && umount -l "$WORK/mnt"
}

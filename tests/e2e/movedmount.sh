#!/usr/bin/env bash
# A user's FUSE mount that moves about inside the tree while root walks it.
# rename(2) refuses a mount point only in the caller's own mount namespace,
# so uid 65534, from a user and mount namespace of its own where its
# directory is no mount point, keeps swapping that directory, on which its
# FUSE server is mounted with allow_other in root's namespace, with a plain
# one (RENAME_EXCHANGE); in root's namespace the mount moves with the
# directory. Whenever root's run lists that directory's parent, the name it
# examines may be the plain directory one moment and the mount the next.
# Root's run must never read, change or wait on anything through the mount:
# one server answers every value with ENOTSUP (as a file system without
# extended attributes), which must not make the run take the whole file
# system for one and leave the other entries' values as they are; the other
# server never answers, which would hold the run for good. Each run is
# given 5 seconds; the servers log every request of root's. Runs alternate
# between the calls the system has and the newer ones (openat2 among them)
# refused.
# The test runs in a mount namespace of its own, where a copy of
# /etc/fuse.conf allows allow_other; /dev/fuse is opened up for the user
# when it is not, and set back on exit.
# Needs root, user namespaces, fusermount3 (fuse3), libfuse3's headers,
# setpriv and unshare; skips, saying why, without them.
# FLAGWIPE_MOVED_RUNS: runs with each server (200).
# Usage: bash movedmount.sh /path/to/flagwipe
set -u
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/usermount.sh"
for tool in setfattr getfattr; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
usermount_start "$0" "$@"
setpriv --reuid=65534 --regid=65534 --clear-groups unshare -Urm true 2>/dev/null ||
  skip "user namespaces are off: uid 65534 cannot make a user and mount namespace"

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
SWAPPER=""
RUN=""
cleanup() {
  [ -n "$RUN" ] && kill -KILL "$RUN" 2>/dev/null
  stop_swapper
  stop_server
  usermount_restore
}
stop_swapper() {
  if [ -n "$SWAPPER" ]; then
    kill -KILL "$SWAPPER" 2>/dev/null
    wait "$SWAPPER" 2>/dev/null
    SWAPPER=""
  fi
}
begin "$1" cleanup
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"
usermount_allow

# ---- The servers: each request of root's is logged; then the one answers
# as a file system of one empty directory without extended attributes, and
# the other waits for ever. Single threaded, so a request that waits holds
# all others back unread.
cat >server.c <<'EOF'
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static int log_fd = -1;
static int answers;
static int asked(const char* what, const char* path) {
  if (fuse_get_context()->uid == 0) {
    char line[512];
    const int n = snprintf(line, sizeof line, "%s %s\n", what, path);
    if (log_fd >= 0 && n > 0 && write(log_fd, line, (size_t)n) < 0) {}
  }
  if (!answers)
    for (;;) pause();
  return 0;
}
static int op_getattr(const char* p, struct stat* s, struct fuse_file_info* f) {
  (void)f;
  asked("getattr", p);
  if (strcmp(p, "/") != 0) return -ENOENT;
  memset(s, 0, sizeof *s);
  s->st_mode = S_IFDIR | 0755;
  s->st_nlink = 2;
  return 0;
}
static int op_access(const char* p, int m) { (void)m; return asked("access", p); }
static int op_opendir(const char* p, struct fuse_file_info* f) { (void)f; return asked("opendir", p); }
static int op_readdir(const char* p, void* b, fuse_fill_dir_t fill, off_t o,
                      struct fuse_file_info* f, enum fuse_readdir_flags fl) {
  (void)b, (void)fill, (void)o, (void)f, (void)fl;
  return asked("readdir", p);
}
static int op_statfs(const char* p, struct statvfs* s) {
  (void)s;
  return asked("statfs", p);
}
static int op_chmod(const char* p, mode_t m, struct fuse_file_info* f) {
  (void)m, (void)f;
  asked("chmod", p);
  return -EPERM;
}
static int op_getxattr(const char* p, const char* n, char* v, size_t s) {
  (void)n, (void)v, (void)s;
  asked("getxattr", p);
  return -ENOTSUP;
}
static int op_setxattr(const char* p, const char* n, const char* v, size_t s, int f) {
  (void)n, (void)v, (void)s, (void)f;
  asked("setxattr", p);
  return -ENOTSUP;
}
static int op_listxattr(const char* p, char* v, size_t s) {
  (void)v, (void)s;
  asked("listxattr", p);
  return -ENOTSUP;
}
static const struct fuse_operations ops = {
    .getattr = op_getattr, .access = op_access, .opendir = op_opendir, .readdir = op_readdir,
    .statfs = op_statfs, .chmod = op_chmod, .getxattr = op_getxattr, .setxattr = op_setxattr,
    .listxattr = op_listxattr};
int main(int argc, char* argv[]) {
  log_fd = open(getenv("SERVER_LOG"), O_WRONLY | O_APPEND);
  answers = getenv("SERVER_ANSWERS") != NULL;
  return fuse_main(argc, argv, &ops, NULL);
}
EOF
# ---- The swapper: in its own namespaces, once the go file exists, swaps
# two names until the stop file does; then prints how many swaps it made.
cat >swapper.c <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc != 5) return 2;
  while (access(argv[3], F_OK) != 0) usleep(1000);
  for (unsigned long i = 0;; ++i) {
    if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
      perror("renameat2");
      return 1;
    }
    if (i % 1024 == 0 && access(argv[4], F_OK) == 0) {
      printf("%lu\n", i + 1);
      return 0;
    }
  }
}
EOF
# shellcheck disable=SC2046
if ! cc -o server server.c $(pkg-config --cflags --libs fuse3) || ! cc -O2 -o swapper swapper.c ||
  ! usermount_shim shim.so; then
  echo "FAIL: cannot build the server, the swapper or the shim"
  exit 1
fi
chmod 755 server swapper shim.so
mkdir flags && chown 65534:65534 flags
AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# The tree: M is the user's, with the mount point and the plain directory
# it swaps; V, listed after M (the walk goes breadth first), holds the
# values that must be cleared whatever M's listing met.
VALUED=(T/V/x/f1 T/V/x/f2 T/V/x/f3 T/V/x/f4)
rm -rf T && mkdir -p T/M/mnt T/M/plain T/V/x && chown -R 65534:65534 T/M
touch "${VALUED[@]}"
values() { setfattr -n user.DOSATTRIB -v '"0x2"' "${VALUED[@]}"; }
values || skip "no user xattrs in $WORK"

# mounted: waits until the server's mount at T/M/mnt is in place (the mount
# table is read; the mount itself is never looked at).
mounted() {
  local i
  for ((i = 0; i < 50; i++)); do
    grep -qF " $WORK/T/M/mnt " /proc/self/mounts && return 0
    kill -0 "$SERVER" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# run NAME KIND: one run of the binary on T /S (KIND old: the newer calls
# refused), 5 seconds at most; its summary must be the calm run's, and the
# values cleared. Returns 1 after a hang.
run() {
  local name=$1 kind=$2 env=()
  [ "$kind" = old ] && env=(LD_PRELOAD="$WORK/shim.so")
  (umask 022 && exec env "${env[@]}" setsid "$BIN" T /S) >raw 2>stderr </dev/null &
  RUN=$!
  local waited=0
  while kill -0 "$RUN" 2>/dev/null && [ "$waited" -lt 500 ]; do
    sleep 0.01
    waited=$((waited + 1))
  done
  if kill -0 "$RUN" 2>/dev/null; then
    hangs=$((hangs + 1))
    fail "$name ($kind): still running after 5 s: $(ps -o stat=,wchan= -p "$RUN")"
    kill -KILL "$RUN"
    stop_swapper
    stop_server
    wait "$RUN"
    RUN=""
    return 1
  fi
  wait "$RUN"
  local status=$?
  RUN=""
  runs=$((runs + 1))
  [ "$status" -eq 0 ] || fail "$name ($kind): exit status $status"
  [ -s stderr ] && fail "$name ($kind): wrote to stderr: $(head -c 300 stderr)"
  grep -a '^ Removed\|^Error' raw >summary
  cmp -s calm summary ||
    fail "$name ($kind): summary \"$(tr -d '\r' <summary | tr '\n' ' ')\" where the calm run's is \"$(tr -d '\r' <calm | tr '\n' ' ')\""
  local cleared
  cleared=$(getfattr --absolute-names -n user.DOSATTRIB "${VALUED[@]}" 2>/dev/null |
    grep -c '^user.DOSATTRIB="0x0"$')
  [ "$cleared" -eq ${#VALUED[@]} ] || fail "$name ($kind): $cleared of ${#VALUED[@]} values cleared"
  values
  return 0
}

# race SERVER: mounts the server that answers (SERVER answering) or the one
# that never does (silent) on T/M/mnt, the swapper's namespace being made
# before, so that there the directory is no mount point; then races it.
RUNS=${FLAGWIPE_MOVED_RUNS:-200}
race() {
  local server=$1 serverenv=()
  [ "$server" = answering ] && serverenv=(SERVER_ANSWERS=1)
  rm -f flags/go flags/stop server.log && touch server.log && chown 65534:65534 server.log
  "${AS_USER[@]}" unshare -Urm --propagation private "$WORK/swapper" "$WORK/T/M/mnt" \
    "$WORK/T/M/plain" "$WORK/flags/go" "$WORK/flags/stop" >swaps 2>swapper.err &
  SWAPPER=$!
  # The swapper's namespace is made once unshare has run: the swapper waits
  # for its go file.
  local i
  for ((i = 0; i < 50; i++)); do
    [ "$(readlink "/proc/$SWAPPER/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] && break
    sleep 0.1
  done
  env "${serverenv[@]}" SERVER_LOG="$WORK/server.log" "${AS_USER[@]}" ./server -f -s \
    -o allow_other T/M/mnt 2>server.err &
  SERVER=$!
  if ! mounted; then
    stop_swapper
    stop_server
    skip "the user's FUSE server could not mount: $(head -c 300 server.err)"
  fi
  # A calm run first, before the swaps: what every run must say.
  "$BIN" T /S </dev/null | grep -a '^ Removed\|^Error' >calm
  grep -q '^ Removed 4 attributes' calm || fail "$server: the calm run: $(tr -d '\r' <calm)"
  values
  : >server.log
  touch flags/go
  local n kind
  for ((n = 1; n <= RUNS; n++)); do
    kind=native
    [ $((n % 2)) -eq 0 ] && kind=old
    run "$server server, run $n" "$kind" || break
    [ -s server.log ] && { fail "$server server, run $n ($kind): root's run asked it: $(head -c 300 server.log)"; break; }
  done
  touch flags/stop
  if [ -n "$SWAPPER" ]; then
    wait "$SWAPPER" || fail "$server server: the swapper failed: $(head -c 300 swapper.err)"
    SWAPPER=""
  fi
  stop_server
  local swaps="the swapper stopped"
  [ -s swaps ] && swaps="$(cat swaps) swaps"
  echo "$server server: $((n > RUNS ? RUNS : n)) runs, $swaps, $hangs hangs so far"
}

runs=0 hangs=0
race answering
race silent
echo "moved mounts: $runs runs, $hangs hangs"
finish "all moved mount cases passed"

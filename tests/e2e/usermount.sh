#!/usr/bin/env bash
# A user's FUSE server that never answers, mounted inside the tree with
# allow_other so that root may reach it: stock /dev/fuse is open to all and
# fusermount3 is set-user-ID. Asking it anything would hold root's run for
# good, in a state no signal ends. The run must ask it nothing: a mount root
# is neither read, reset nor entered, and a directory mounted over after
# its parent was listed is not entered either. Each round mounts the server
# once before the run and once mid-walk, over a directory inside the first
# directory the walk lists, right after that listing; rounds alternate
# between the calls the system has and the newer ones (openat2 among them)
# refused. The server logs every request it gets: none may come.
# The mounts are made in a mount namespace of the test's own, where a copy
# of /etc/fuse.conf allows allow_other; /dev/fuse is opened up for the user
# when it is not, and set back on exit.
# Needs root, fusermount3 (fuse3), libfuse3's headers, setpriv and unshare;
# skips, saying why, without them. FLAGWIPE_FUSE_ROUNDS: rounds (20).
# Usage: bash usermount.sh /path/to/flagwipe
set -u
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/usermount.sh"
usermount_start "$0" "$@"

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
RUN=""
cleanup() {
  [ -n "$RUN" ] && kill -KILL "$RUN" 2>/dev/null
  stop_server
  usermount_restore
}
begin "$1" cleanup
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"
usermount_allow

# ---- The server: every request is logged, then waits for ever. Single
# threaded, so the first request holds all others back unread.
cat >server.c <<'EOF'
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int log_fd = -1;
static void stall(const char* what, const char* path) {
  char line[512];
  const int n = snprintf(line, sizeof line, "%s %s\n", what, path);
  if (log_fd >= 0 && n > 0 && write(log_fd, line, (size_t)n) < 0) {}
  for (;;) pause();
}
static int op_getattr(const char* p, struct stat* s, struct fuse_file_info* f) {
  (void)s, (void)f;
  stall("getattr", p);
  return 0;
}
static int op_access(const char* p, int m) { (void)m; stall("access", p); return 0; }
static int op_opendir(const char* p, struct fuse_file_info* f) { (void)f; stall("opendir", p); return 0; }
static int op_open(const char* p, struct fuse_file_info* f) { (void)f; stall("open", p); return 0; }
static int op_statfs(const char* p, struct statvfs* s) { (void)s; stall("statfs", p); return 0; }
static int op_chmod(const char* p, mode_t m, struct fuse_file_info* f) {
  (void)m, (void)f;
  stall("chmod", p);
  return 0;
}
static int op_getxattr(const char* p, const char* n, char* v, size_t s) {
  (void)n, (void)v, (void)s;
  stall("getxattr", p);
  return 0;
}
static int op_setxattr(const char* p, const char* n, const char* v, size_t s, int f) {
  (void)n, (void)v, (void)s, (void)f;
  stall("setxattr", p);
  return 0;
}
static int op_listxattr(const char* p, char* v, size_t s) { (void)v, (void)s; stall("listxattr", p); return 0; }
static const struct fuse_operations ops = {
    .getattr = op_getattr, .access = op_access, .opendir = op_opendir, .open = op_open,
    .statfs = op_statfs, .chmod = op_chmod, .getxattr = op_getxattr, .setxattr = op_setxattr,
    .listxattr = op_listxattr};
int main(int argc, char* argv[]) {
  log_fd = open(getenv("SERVER_LOG"), O_WRONLY | O_APPEND);
  return fuse_main(argc, argv, &ops, NULL);
}
EOF
# ---- The trigger: waits until a directory has been read, then becomes the
# server, whose mount then lands while the walk is under way.
cat >trigger.c <<'EOF'
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char event[4096];
  const int fd = inotify_init();
  if (fd < 0 || inotify_add_watch(fd, argv[1], IN_ACCESS) < 0) return 1;
  FILE* ready = fopen(argv[2], "w");
  if (ready == NULL) return 1;
  fclose(ready);
  if (read(fd, event, sizeof event) <= 0) return 1;
  execv(argv[3], argv + 3);
  return 1;
}
EOF
# shellcheck disable=SC2046
if ! cc -o server server.c $(pkg-config --cflags --libs fuse3) || ! cc -o trigger trigger.c ||
  ! usermount_shim shim.so; then
  echo "FAIL: cannot build the server, the trigger or the shim"
  exit 1
fi
chmod 755 server trigger shim.so
touch server.log && chown 65534:65534 server.log
mkdir flags && chown 65534:65534 flags
# setpriv execs what it runs, so $! is the server itself.
AS_USER=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# mounted DIR: waits until the server's mount at DIR is in place (the
# mount table is read; DIR itself is never looked at).
mounted() {
  local i
  for ((i = 0; i < 50; i++)); do
    grep -qF " $WORK/$1 " /proc/self/mounts && return 0
    kill -0 "$SERVER" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# run NAME KIND LINE...: runs the binary on T /S (KIND old: the newer calls
# refused), for 5 seconds at most; then compares the output and asks that
# the server got nothing.
run() {
  local name=$1 kind=$2
  shift 2
  local env=()
  [ "$kind" = old ] && env=(LD_PRELOAD="$WORK/shim.so")
  local start
  start=$(date +%s%N)
  (umask 022 && exec env "${env[@]}" setsid "$BIN" T /S) >raw 2>stderr </dev/null &
  RUN=$!
  local waited=0
  while kill -0 "$RUN" 2>/dev/null && [ "$waited" -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$RUN" 2>/dev/null; then
    hangs=$((hangs + 1))
    fail "$name ($kind): still running after 5 s: $(ps -o stat=,wchan= -p "$RUN")"
    kill -KILL "$RUN"
    stop_server
  fi
  wait "$RUN"
  local status=$?
  RUN=""
  local took=$((($(date +%s%N) - start) / 1000000))
  [ "$took" -le "$longest" ] || longest=$took
  [ "$status" -eq 0 ] || fail "$name ($kind): exit status $status"
  [ -s stderr ] && fail "$name ($kind): wrote to stderr: $(head -c 300 stderr)"
  lines "${HEAD[@]}" "$@" "$RUNTIME" >expected
  normalize <raw >actual
  same "$name ($kind)" expected actual
  [ -s server.log ] && fail "$name ($kind): the server was asked: $(head -c 300 server.log)"
  runs=$((runs + 1))
}

# before KIND: a tree whose mnt is the user's mount before the run starts.
before() {
  rm -rf T && mkdir -p T/plain T/mnt && chown 65534:65534 T/mnt
  touch T/ro T/plain/ro && chmod 444 T/ro T/plain/ro
  SERVER_LOG=$WORK/server.log "${AS_USER[@]}" ./server -f -s -o allow_other T/mnt 2>server.err &
  SERVER=$!
  if ! mounted T/mnt; then
    stop_server
    skip "the user's FUSE server could not mount: $(head -c 300 server.err)"
  fi
  run "mounted before the run" "$1" "$(dirline T 1)" "$(dirline T/plain 1)" \
    " Found 2 files in 2 directories." " Removed 2 attributes"
  modes "mounted before the run" T/ro=644 T/plain/ro=644
  stop_server
}

# midwalk KIND: the user mounts over FIRST/late right after the walk read
# FIRST, the first directory it lists below T; FIRST's listing saw late as a
# plain directory, and the walk has the other directories' files to reset
# before it comes to late.
DIRS=30
FILES=100
midwalk() {
  rm -rf T && mkdir T
  local d
  for ((d = 0; d < DIRS; d++)); do
    mkdir "T/d$d"
    (cd "T/d$d" && touch $(seq -f "f%g" "$FILES") && chmod 444 -- *)
  done
  local first
  first=$(ls -f T | grep -v '^\.' | head -1)
  rm -f "T/$first"/* && mkdir "T/$first/late" && chown -R 65534:65534 "T/$first"
  rm -f flags/ready
  SERVER_LOG=$WORK/server.log "${AS_USER[@]}" ./trigger "T/$first" flags/ready ./server -f -s \
    -o allow_other "T/$first/late" 2>server.err &
  SERVER=$!
  local i
  for ((i = 0; i < 50; i++)); do
    [ -e flags/ready ] && break
    sleep 0.1
  done
  [ -e flags/ready ] || { fail "the trigger did not start"; stop_server; return; }
  local expected=("$(dirline T 0)") name
  while IFS= read -r name; do
    case $name in
      . | ..) ;;
      "$first") expected+=("$(dirline "T/$name" 0)") ;;
      *) expected+=("$(dirline "T/$name" "$FILES")") ;;
    esac
  done < <(ls -f T)
  # late was listed as a directory, so it counts as one; it is never
  # entered, so it gets no line.
  run "mounted mid-walk" "$1" "${expected[@]}" \
    " Found $(grouped $(((DIRS - 1) * FILES))) files in $((DIRS + 2)) directories." \
    " Removed $(grouped $(((DIRS - 1) * FILES))) attributes"
  mounted "T/$first/late" || fail "mounted mid-walk ($1): the mount did not land"
  stop_server
}

ROUNDS=${FLAGWIPE_FUSE_ROUNDS:-20}
runs=0 hangs=0 longest=0
for ((round = 1; round <= ROUNDS; round++)); do
  kind=native
  [ $((round % 2)) -eq 0 ] && kind=old
  before "$kind"
  midwalk "$kind"
done
echo "user mounts: $ROUNDS rounds, $runs runs (mounted before the run and mid-walk)," \
  "$hangs hangs, longest run $longest ms"
finish "all user mount cases passed"

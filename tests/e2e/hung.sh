#!/usr/bin/env bash
# Links into a file system that never answers: a FUSE server of our own
# that greets the kernel and then answers nothing. Looking through a link
# into it would block the run for good; a link is never followed, so the run
# ends at once, with the links counted as files.
# Needs root, /dev/fuse and libfuse3's headers; skips loudly without them.
# Usage: bash hung.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/rootfuse.sh"
RUN=""
cleanup() {
  [ -n "$RUN" ] && kill -KILL "$RUN" 2>/dev/null
  rootfuse_stop
}
begin "$1" cleanup
# Stopped from outside (a test timeout), it still cleans up on the way out.
trap 'exit 1' INT TERM HUP
rootfuse_require

cat >server.c <<'EOF'
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <unistd.h>

/* libfuse answers the kernel's greeting; every question after that waits
   here for ever. */
static int never(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)path;
  (void)st;
  (void)fi;
  for (;;) pause();
  return 0;
}

static const struct fuse_operations ops = {.getattr = never};

int main(int argc, char* argv[]) { return fuse_main(argc, argv, &ops, NULL); }
EOF
rootfuse_serve

mkdir -p T/d
touch T/f && chmod 444 T/f
ln -s "$WORK/mnt" T/root
ln -s "$WORK/mnt/inside" T/inside
ln -s "$WORK/mnt/inside" T/d/deeper

start=$(date +%s)
# In the background, so that a signal to this script is taken at once.
timeout -s KILL 20 setsid "$BIN" T /S >raw 2>stderr </dev/null &
RUN=$!
wait "$RUN"
status=$?
RUN=""
took=$(($(date +%s) - start))
[ "$status" -eq 0 ] || fail "exit status $status (137: still blocked after 20 s)"
[ "$took" -le 5 ] || fail "the run took $took s"
[ -s stderr ] && fail "wrote to stderr: $(head -c 300 stderr)"
lines "${HEAD[@]}" "$(dirline T 3)" "$(dirline T/d 1)" \
  " Found 4 files in 2 directories." " Removed 1 attribute" "$RUNTIME" >expected
normalize <raw >actual
same "links into a hung mount" expected actual
# The links themselves are left as they are.
[ "$(readlink T/root)" = "$WORK/mnt" ] || fail "T/root changed"
[ "$(stat -c %a T/f)" = 644 ] || fail "T/f was not reset"

finish "all hung mount cases passed"

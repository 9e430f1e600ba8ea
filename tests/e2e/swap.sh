#!/usr/bin/env bash
# A directory swapped for a link while the walk is under way must not lead
# it out of the tree. The walk is held mid-way by an output pipe nobody
# reads; then the tree's "top" is replaced by a link to a look-alike tree
# outside, and the pipe is drained. Every directory still to be listed lies
# below the link now: none may be listed through it, and nothing outside
# may change. (A directory below one the walk still holds open is reached
# from there, where the moved tree now is; outside, every directory holds a
# file, so a line with one file would be a listing through the link.)
# Run once as the system allows and once with openat2 refused, which makes
# the binary open directories one component at a time.
# Usage: bash swap.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
PID=""
cleanup() {
  exec 3<&- 2>/dev/null
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
}
begin "$1" cleanup

# With 2000 directories of 81-byte lines the second 64 KiB block of output
# meets a full pipe about 1600 directories in, while "top" is being walked.
COUNT=2000
LAST=$(printf '%04d' $((COUNT - 1)))

# swap_round NAME [PRELOAD] [NOFILE]: NOFILE limits the descriptors the
# binary may hold.
swap_round() {
  local name=$1 preload=${2:-} nofile=${3:-}
  local limit=() asan=${ASAN_OPTIONS:-}
  if [ -n "$nofile" ]; then
    limit=(prlimit "--nofile=$nofile:$nofile")
    # A sanitizer build's leak check needs descriptors of its own at exit.
    asan="${asan:+$asan:}detect_leaks=0"
  fi
  rm -rf S outside out pipe
  eval "mkdir -p S/top/a{0000..$LAST}/v outside/a{0000..$LAST}/v"
  eval "touch outside/a{0000..$LAST}/ro outside/a{0000..$LAST}/v/ro"
  eval "chmod 444 outside/a{0000..$LAST}/ro outside/a{0000..$LAST}/v/ro"
  mkfifo pipe

  # setsid keeps titles off any terminal; in a background job it runs the
  # binary in place, so $! is the binary itself.
  ASAN_OPTIONS=$asan LD_PRELOAD=$preload "${limit[@]}" setsid "$BIN" S /S >pipe 2>/dev/null \
    </dev/null &
  PID=$!
  exec 3<pipe
  local waited=0 held=""
  while [ "$waited" -lt 300 ]; do
    kill -0 "$PID" 2>/dev/null || break
    case $(cat "/proc/$PID/wchan" 2>/dev/null) in
      *pipe_write*) held=yes; break ;;
    esac
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ -z "$held" ]; then
    cat <&3 >out
    exec 3<&-
    wait "$PID"
    local early=$?
    PID=""
    if [ "$early" -ne 0 ]; then
      fail "$name: exit status $early before the pipe filled: $(head -c 300 out | od -c | head -5)"
      return
    fi
    if [ -n "$nofile" ]; then
      # With no descriptor to spare beside the start's, nothing below it
      # can be opened the safe way, and there is no other way.
      lines "${HEAD[@]}" "$(dirline S 0)" \
        " Found 0 files in 2 directories." "$RUNTIME" >expected
      normalize <out >actual
      same "$name: early end" expected actual
      return
    fi
    echo "SKIP: $name: the walk was never held by a full pipe (pipe larger than 64 KiB?)"
    exit 77
  fi

  mv S/top S/top.real
  ln -s "$WORK/outside" S/top
  cat <&3 >out
  exec 3<&-
  wait "$PID"
  local status=$?
  PID=""

  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  local listed below changed
  listed=$(grep -ac '^+ S/top/a[0-9]* ' out)
  below=$(grep -ac '^+ S/top/.* 1 file '$'\r''$' out)
  changed=$(find outside -type f ! -perm 444 | wc -l)
  # The swap must have come mid-way, or the round proves nothing.
  if [ "$listed" -eq 0 ] || [ "$listed" -ge "$COUNT" ]; then
    fail "$name: $listed of $COUNT directories under top listed;" \
      "the swap should have stopped the walk part-way"
  fi
  [ "$below" -eq 0 ] || fail "$name: $below directories listed through the link"
  [ "$changed" -eq 0 ] || fail "$name: $changed files outside the tree changed"
  grep -aq '^ Found 0 files in ' out ||
    fail "$name: no summary: $(tail -c 300 out | od -c | tail -5)"
}

swap_round "openat2 as the system allows"
# Descriptors for the start's listing and nothing more; then one more, which
# the walk shares between what it keeps open and what it opens.
if command -v prlimit >/dev/null; then
  swap_round "four descriptors" "" 4
  swap_round "five descriptors" "" 5
else
  fail "prlimit (util-linux) is missing: the rounds with few descriptors cannot run"
fi

if command -v cc >/dev/null; then
  cat >shim.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "shim.h"

/* Refuses openat2 as an older kernel does, leaving a mark that it did. */
long syscall(long number, ...) {
  SYSCALL_ARGS(number, a);
  if (number == SYS_openat2) {
    const char* mark = getenv("SHIM_MARK");
    if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_APPEND, 0644));
    errno = ENOSYS;
    return -1;
  }
  return NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
EOF
  if cc -shared -fPIC -I "$E2E_LIB" -o shim.so shim.c -ldl; then
    export SHIM_MARK="$WORK/mark"
    # A sanitizer build insists on coming first among the libraries.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
    swap_round "openat2 refused" "$WORK/shim.so"
    [ -e "$WORK/mark" ] || fail "openat2 refused: the binary never tried openat2"
  else
    fail "could not build the shim that refuses openat2"
  fi
else
  echo "NOTE: no C compiler; the round with openat2 refused is left out"
fi

finish "all swap cases passed"

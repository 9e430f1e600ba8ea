#!/usr/bin/env bash
# A chain of directories far deeper than the longest path the system takes
# in one call: the walk reaches the bottom with exact output, and opens a
# bounded number of directories per level. Opening each one from the start,
# a component at a time, would cost about depth squared over two openat
# calls (32 million for 8,000).
# Usage: bash deep.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

if ! command -v strace >/dev/null; then
  echo "SKIP: strace is missing; the opens cannot be counted"
  exit 77
fi
# Only the two calls are stopped at, where the kernel allows the filter.
TRACE=(strace -f -qq -e trace=openat,openat2)
strace --seccomp-bpf -f -qq -e trace=openat -o /dev/null true 2>/dev/null &&
  TRACE=(strace --seccomp-bpf -f -qq -e trace=openat,openat2)

# opens NAME DEPTH: walks the chain under strace, checks the output, and
# leaves the number of openat and openat2 calls in $count.
opens() {
  local name=$1 depth=$2 d path=$1 status
  # The time limit is set inside the trace: a tracer told to stop may leave
  # its tracee running. timeout's own few opens count as fixed costs.
  "${TRACE[@]}" -o trace timeout -s KILL 120 setsid "$BIN" "$name" /S >raw 2>stderr </dev/null
  status=$?
  count=$(grep -c 'openat' trace)
  [ "$status" -eq 0 ] ||
    { fail "$name: exit status $status (137: did not finish in 120 s), $count opens"; return; }
  [ -s stderr ] && fail "$name: wrote to stderr: $(head -c 300 stderr)"
  {
    lines "${HEAD[@]}"
    for ((d = 0; d < depth; ++d)); do
      dirline "$path" 0
      printf '\r\n'
      path+=/a
    done
    dirline "$path" 1
    printf '\r\n'
    lines " Found 1 file in $(grouped $((depth + 1))) directories." \
      " Removed 1 attribute" "$RUNTIME"
  } >expected
  normalize <raw >actual
  same "$name: output" expected actual
  [ "$(cd "$name" && perl -e 'chdir "a" or die for 1 .. $ARGV[0]; printf "%o", (stat "ro")[2] & 0777' "$depth")" = 644 ] ||
    fail "$name: the file at the bottom was not reset"
}

# A sanitizer build's leak check cannot run under a tracer.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# chain_of NAME DEPTH: NAME/a/a/... DEPTH deep, a read-only file at the
# bottom.
chain_of() {
  mkdir "$1" || exit 1
  (cd "$1" && perl -e 'for (1 .. $ARGV[0]) { mkdir "a" or die "mkdir: $!"; chdir "a" or die "chdir: $!" }
    open(my $f, ">", "ro") or die "ro: $!"; close $f; chmod 0444, "ro" or die' "$2") ||
    { echo "FAIL: could not build the chain $1"; exit 1; }
}

chain_of C4 4000
chain_of C8 8000
opens C4 4000
half=$count
opens C8 8000
full=$count
echo "openat and openat2 calls: $half for 4,000 levels, $full for 8,000"
# Linear: the second 4,000 levels cost about what the first did, a few
# calls per level at most; fixed costs (libraries, the start) come on top.
[ "$full" -le $((3 * 8000)) ] || fail "8,000 levels took $full opens, more than 3 per level"
[ $((full - half)) -le $((2 * (half + 100))) ] ||
  fail "the second 4,000 levels took $((full - half)) opens, the first $half: not linear"

finish "all deep chain cases passed"

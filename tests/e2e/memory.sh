#!/usr/bin/env bash
# Memory running out mid-walk: with the address space limited (ulimit -v)
# just above what a small run needs, a directory too wide for the list of
# directories to hold ends the run with status 3, every line written before
# it whole, and "Error: out of memory." as the last line; nothing on stderr.
# Usage: bash memory.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

# A sanitizer's runtime reserves terabytes of address space at start, so no
# limit both lets it start and runs out on a tree.
for runtime in __asan_init __hwasan_init __msan_init __tsan_init; do
  if grep -qa "$runtime" "$BIN"; then
    echo "SKIP: $BIN is a sanitizer build ($runtime); a limited address space cannot test it"
    exit 77
  fi
done
if ! (ulimit -v 1048576) 2>/dev/null; then
  echo "SKIP: this shell cannot limit the address space (ulimit -v)"
  exit 77
fi

OOM="Error: out of memory."

# limited KIB WORDS...: runs the binary under an address-space limit of KIB
# KiB (none when KIB is "unlimited"), without a terminal; leaves raw, actual
# (run time normalised) and stderr in $WORK, and the status in $status.
limited() {
  local kib=$1
  shift
  (ulimit -v "$kib" && exec setsid -w "$BIN" "$@") >raw 2>stderr </dev/null
  status=$?
  normalize <raw >actual
}

# expect NAME STATUS LINE...: compares the last run with STATUS and LINE...
expect() {
  local name=$1 want=$2
  shift 2
  lines "$@" >expected
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want"
  [ -s stderr ] && fail "$name: wrote to stderr: $(head -c 300 stderr)"
  if ! cmp -s expected actual; then
    fail "$name: output differs"
    echo "--- expected (tail)"; tail -c 400 expected | od -c | tail -12
    echo "--- actual (tail)"; tail -c 400 actual | od -c | tail -12
  fi
}

# W holds 300 empty directories and one, "wide", with 12,000 subdirectories
# of 250-byte names: listing "wide" with /S puts some 3.3 MB of paths in the
# list, while everything before it needs a few kilobytes.
mkdir -p E W/wide
printf 'W/d%03d\n' {0..299} | xargs mkdir
(cd W/wide && printf "%05d$(printf 'x%.0s' {1..245})\n" {0..11999} | xargs mkdir) ||
  { echo "FAIL: could not build the wide tree"; exit 1; }

# Without a limit the same tree is walked to the end.
limited unlimited W /S
[ "$status" -eq 0 ] || fail "no limit: exit status $status"
[ "$(tail -n 2 actual)" = $' Found 0 files in 12,302 directories.\r\n'"$RUNTIME"$'\r' ] ||
  fail "no limit: summary: $(tail -c 200 actual | od -c | tail -6)"

# The smallest limit, to 64 KiB, under which the binary walks an empty
# directory: libraries, stack, output buffer and a first heap.
ok_at() {
  limited "$1" E
  [ "$status" -eq 0 ] && grep -aq '^ Runtime ' actual
}
high=16384
until ok_at "$high"; do
  high=$((high * 2))
  if [ "$high" -gt 4194304 ]; then
    echo "FAIL: the binary cannot walk an empty directory even with 4 GiB: status $status"
    head -c 300 stderr
    exit 1
  fi
done
low=0
while [ $((high - low)) -gt 64 ]; do
  mid=$(((low + high) / 2))
  if ok_at "$mid"; then high=$mid; else low=$mid; fi
done
# One MiB more: room for all of W but "wide".
LIMIT=$((high + 1024))
echo "empty walk needs $high KiB; limit $LIMIT KiB"

# Under the limit, W without /S is no problem...
limited "$LIMIT" W
expect "W under the limit" 0 "${HEAD[@]}" "$(dirline W 0)" " Found 0 files in 1 directory." \
  "$RUNTIME"

# ...but with /S the list cannot hold "wide"'s subdirectories. The lines of
# the directories listed before it are still buffered when memory runs out
# (they fill less than the 64 KiB block), so they show that the end flushed
# them first: W's own line, then those of W's subdirectories up to "wide",
# in listing order, then the message.
BEFORE=("$(dirline W 0)")
while IFS= read -r name; do
  case $name in
    . | ..) ;;
    wide) break ;;
    *) BEFORE+=("$(dirline "W/$name" 0)") ;;
  esac
done < <(ls -f W)
limited "$LIMIT" W /S
expect "W /S under the limit" 3 "${HEAD[@]}" "${BEFORE[@]}" "$OOM"
echo "the message came after ${#BEFORE[@]} directory lines"

finish "all memory cases passed"

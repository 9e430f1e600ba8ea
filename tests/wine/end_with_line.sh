#!/usr/bin/env bash
# EndWithLine on Windows: every pending line, then the message, in order,
# status 3, and no exit handler run. Cases: nothing pending, a few lines,
# a pending block that the message fills exactly, one too full to take it,
# and lines that filled blocks before.
program=$1
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-/tmp/flagwipe-wine-$(id -u)}
work=$(mktemp -d /tmp/fw.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
# The block holds 16384 bytes; the message takes 23 with its CR LF.
for shape in 0x0 3x1000 1x16359 1x16360 40x1000; do
  lines=${shape%x*}
  length=${shape#*x}
  : >want
  for ((i = 0; i < lines; i++)); do
    letter=$(printf "\\$(printf '%03o' $((97 + i % 26)))")
    head -c "$length" /dev/zero | tr '\0' "$letter" >>want
    printf '\r\n' >>want
  done
  printf 'Error: out of memory.\r\n' >>want
  wine "$program" "$lines" "$length" </dev/null 2>err | cat >got
  status=${PIPESTATUS[0]}
  if ! cmp -s want got; then
    echo "FAIL: $shape: output differs ($(wc -c <got) bytes, want $(wc -c <want))" >&2
    tail -c 200 got | cat -A >&2
    failures=$((failures + 1))
  fi
  [ "$status" -eq 3 ] || { echo "FAIL: $shape: status $status" >&2; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ]

#!/usr/bin/env bash
# EndWithLine on Windows: every pending line, then the message, in order,
# status 3, and no exit handler run. Cases: nothing pending, a few lines,
# a pending block that the message fills exactly, one too full to take it,
# and lines that filled blocks before.
source "$(dirname "$0")/lib.sh"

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
  run_words "$lines" "$length"
  if ! cmp -s want "$WORK/out"; then
    fail "$shape: output differs ($(wc -c <"$WORK/out") bytes, want $(wc -c <want))"
    tail -c 200 "$WORK/out" | cat -A >&2
  fi
  [ "$status" -eq 3 ] || fail "$shape: status $status"
done
finish

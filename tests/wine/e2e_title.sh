#!/usr/bin/env bash
# The console title. Wine shows it only with a terminal attached, so the
# run gets a pseudo-terminal on standard error while standard output still
# goes through a pipe; the terminal's transcript holds the title sequences.
source "$(dirname "$0")/lib.sh"

command -v script >/dev/null || { echo "script(1) missing; title test skipped"; exit 77; }

# The first title, set before the first listing: the start directory and
# the counts of an empty walk.
first_title() {
  local path=$1
  script -qec "wine '$EXE' '$path' </dev/null | cat >'$WORK/out'" "$WORK/terminal" </dev/null >/dev/null
  grep -a -o $'\e]0;[^\a]*\a' "$WORK/terminal" | head -n 1 | sed $'s/^\e]0;//; s/\a$//'
}

mkdir -p short
S=$(winpath short)
got=$(first_title "$S")
[ "$got" = "FLAGWIPE $S (Found 1 dir, 0 files)" ] || fail "title for a short path: '$got'"
grep -q -x -F $' Found 0 files in 1 directory.\r' "$WORK/out" || fail "output beside the title"

# Longer than the room beside the status: shortened to 60 characters less
# the status's 23.
long=long/$(printf 'n%.0s' {1..60})
mkdir -p "$long"
L=$(winpath "$long")
got=$(first_title "$L")
[ "$got" = "FLAGWIPE $(abbreviate "$L" 37) (Found 1 dir, 0 files)" ] || fail "title for a long path: '$got'"

finish

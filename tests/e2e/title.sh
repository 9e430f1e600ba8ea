#!/usr/bin/env bash
# The console title on a pseudo-terminal: its escape sequence, its
# sanitising, that it never reaches the standard output, and that lines on
# a terminal go out as they come. Usage: bash title.sh /path/to/flagwipe
set -u
set -f
# Lengths and padding count bytes, whatever the names hold.
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if ! script -q -c true /dev/null </dev/null >/dev/null 2>&1; then
  echo "SKIP: script (util-linux) cannot run a command on a pseudo-terminal here"
  exit 77
fi
begin "$1"

# on_terminal REDIRECT WORDS...: runs the binary with WORDS as its
# arguments on a fresh pseudo-terminal, its output sent on by the shell text
# REDIRECT; the terminal's bytes land in tty.bin. The terminal is told not
# to turn LF into CR LF, so its bytes are the program's own.
on_terminal() {
  local redirect=$1
  shift
  { printf 'stty -onlcr\n%q' "$BIN"; printf ' %q' "$@"; printf ' %s\n' "$redirect"; } >run.sh
  script -q -c "bash $WORK/run.sh" /dev/null </dev/null >tty.bin 2>/dev/null
}

# starts_with NAME FILE BYTES: FILE begins with BYTES.
starts_with() {
  printf '%s' "$3" >want
  head -c "$(wc -c <want)" "$2" >got
  same "$1" want got
}

# The only bytes the binary sends to the terminal when its output is
# elsewhere: title sequences, each ESC ] 0 ; printable bytes BEL.
only_titles() {
  local rest
  rest=$(LC_ALL=C sed -E $'s/\e]0;[^\x01-\x1f\x7f]*\a//g' "$2" | od -An -c | tr -d ' \n')
  [ -z "$rest" ] ||
    fail "$1: the terminal got more than well-formed titles: $(od -c "$2" | head -5)"
}

mkdir -p S/sub
touch S/sub/f
FIRST=$'\e]0;FLAGWIPE S (Found 1 dir, 0 files)\a'

# ---- Output to a pipe: the title goes to the terminal, never down the pipe.
on_terminal '| cat >out.txt' S /S
starts_with "pipe: first title" tty.bin "$FIRST"
only_titles "pipe" tty.bin
lines "${HEAD[@]}" "$(dirline S 0)" "$(dirline S/sub 1)" \
  " Found 1 file in 2 directories." "$RUNTIME" >expected
normalize <out.txt >actual
same "pipe: output" expected actual

# ---- Output to the terminal: each line goes out when written, so the
# first title comes after "Scanning..." and before the directory lines.
on_terminal '' S
{
  lines "${HEAD[@]}"
  printf '%s' "$FIRST"
  lines "$(dirline S 0)" " Found 0 files in 1 directory." "$RUNTIME"
} >expected
normalize <tty.bin >actual
same "terminal: lines and title in order" expected actual

# ---- Sanitising: a path holding ESC, BEL and DEL cannot send commands to
# the terminal, and the core's "\" separator is shown as "/".
NAME=$'c\e]2;pwn\a\177'
mkdir "S/$NAME"
on_terminal '>out.txt' "S/$NAME"
starts_with "sanitised title" tty.bin $'\e]0;FLAGWIPE S/c?]2;pwn?? (Found 1 dir, 0 files)\a'
only_titles "sanitised title" tty.bin
lines "${HEAD[@]}" "$(dirline 'S/c?]2;pwn??' 0)" \
  " Found 0 files in 1 directory." "$RUNTIME" >expected
normalize <out.txt >actual
same "sanitised output" expected actual

# ---- Bytes past ASCII: valid UTF-8 shows unchanged; bytes that are not
# UTF-8, and the encodings of C1 controls (0x9b is CSI to an 8-bit
# terminal), bidirectional controls and zero-width marks, which can make a
# path read as another, show as "?" byte for byte, in the title, in the
# directory line and in the not-found line.
# name | shown
HIGH_TABLE=$'x\x9b2J|x?2J
x\xc2\x9b2J|x??2J
caf\xc3\xa9|caf\xc3\xa9
ab\xe2\x80\xaecd|ab???cd
ab\xe2\x80\x8bcd|ab???cd
\xe2\x81\xa6x\xe2\x80\x8f|???x???'
while IFS='|' read -r raw shown; do
  name=$(printf '%b' "$raw")
  want=$(printf '%b' "$shown")
  mkdir "S/$name"
  on_terminal '>out.txt' "S/$name"
  starts_with "title of $raw" tty.bin $'\e]0;FLAGWIPE '"S/$want"$' (Found 1 dir, 0 files)\a'
  only_titles "title of $raw" tty.bin
  lines "${HEAD[@]}" "$(dirline "S/$want" 0)" \
    " Found 0 files in 1 directory." "$RUNTIME" >expected
  normalize <out.txt >actual
  same "output of $raw" expected actual
  on_terminal '>out.txt' "T/$name"
  lines "$BANNER" "Error: path (T/$want) not found." >expected
  same "not found: $raw" expected out.txt
done <<<"$HIGH_TABLE"

finish "all title cases passed"

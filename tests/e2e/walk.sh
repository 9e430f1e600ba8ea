#!/usr/bin/env bash
# The real binary walking real trees: attribute resets and the modes they
# give, breadth-first order, links, names the core cannot carry, special
# files and shortened lines. Usage: bash walk.sh /path/to/flagwipe
set -u
set -f

BIN=$(realpath "$1")
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
WORK=$(mktemp -d)
trap 'chmod -R u+rwX "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

HEAD=("FLAGWIPE version 20070819" "Scanning...")
RUNTIME=" Runtime # seconds."
ERRORS1=" Found 1 error. This may be due to active files or directories."

# walk NAME WORDS LINE...: runs the binary in $WORK under the umask
# $RUN_UMASK (no controlling terminal, a time limit in case it blocks on
# something it opened) and compares its output with the banner,
# "Scanning..." and LINE...
RUN_UMASK=022
walk() {
  local name=$1 words=$2
  shift 2
  local args
  eval "args=($words)"
  lines "${HEAD[@]}" "$@" >"$WORK/expected"
  (umask "$RUN_UMASK" && exec timeout 60 setsid -w "$BIN" "${args[@]}") \
    >"$WORK/raw" 2>"$WORK/stderr" </dev/null
  local got=$?
  normalize <"$WORK/raw" >"$WORK/actual"
  [ "$got" -eq 0 ] || fail "$name: exit status $got"
  [ -s "$WORK/stderr" ] && fail "$name: wrote to stderr"
  same "$name: output" "$WORK/expected" "$WORK/actual"
}

# modes NAME PATH=MODE...: octal permission bits after the run.
modes() {
  local name=$1 pair
  shift
  for pair in "$@"; do
    local path=${pair%=*} want=${pair##*=} have
    have=$(stat -c %a "$path" 2>/dev/null || echo gone)
    [ "$have" = "$want" ] || fail "$name: $path has mode $have, expected $want"
  done
}

# ---- Read-only files and directories, reset below the start; the modes
# each umask gives are modes.sh's.
reset_tree() {
  rm -rf R
  mkdir -p R/rodir
  touch R/r444 R/r400 R/r000 R/w640 R/rodir/inner
  chmod 444 R/r444 R/rodir/inner
  chmod 400 R/r400
  chmod 000 R/r000
  chmod 640 R/w640
  chmod 555 R/rodir
}

reset_tree
walk "reset with /S" 'R /S' "$(dirline R 4)" "$(dirline R/rodir 1)" \
  " Found 5 files in 2 directories." " Removed 5 attributes" "$RUNTIME"
modes "reset with /S" R/rodir=755 R/rodir/inner=644

# A umask that masks every write bit cannot clear read-only: the reset
# fails and is reported instead of passing for done.
mkdir U && touch U/r444 && chmod 444 U/r444
RUN_UMASK=0222
walk "umask without write bits" 'U' 'Error: failed to change "U/r444"' \
  "$(dirline U 1)" " Found 1 file in 1 directory." "$ERRORS1" "$RUNTIME"
modes "umask without write bits" U/r444=444
RUN_UMASK=022

# ---- Breadth first, in the order the file system lists each directory,
# over more directories than the list starts with room for.
mkdir -p T/a/x/p T/a/x/q T/a/y T/b/z T/c/w T/c/v T/c/u/r T/c/u/s
touch T/f1 T/a/f2 T/a/x/f3 T/a/x/f4 T/c/u/r/f5
# The expected lines, from each directory's own listing order (ls -f).
bfs_lines() {
  local queue=("$1") i=0 dir name files
  while [ "$i" -lt "${#queue[@]}" ]; do
    dir=${queue[$i]}
    files=0
    while IFS= read -r name; do
      case $name in .|..) continue ;; esac
      if [ -d "$dir/$name" ]; then queue+=("$dir/$name"); else files=$((files + 1)); fi
    done < <(ls -f "$dir")
    dirline "$dir" "$files"
    printf '\n'
    i=$((i + 1))
  done
}
mapfile -t TREE < <(bfs_lines T)
[ "${#TREE[@]}" -eq 14 ] || fail "breadth first: fixture has ${#TREE[@]} directories, expected 14"
walk "breadth first" 'T /S' "${TREE[@]}" " Found 5 files in 14 directories." "$RUNTIME"

# ---- Links are never followed, not even to look: each counts as a file,
# whatever it leads to (a loop, a way out of the tree, a file outside,
# nothing), and is neither entered nor changed.
mkdir -p outside && touch outside/ro && chmod 444 outside/ro && chmod 555 outside
mkdir K
ln -s . K/loop
ln -s .. K/up
ln -s "$WORK/outside" K/out
ln -s "$WORK/outside/ro" K/outfile
ln -s "$WORK/nothing" K/dangling
walk "links" 'K /S' "$(dirline K 5)" " Found 5 files in 1 directory." "$RUNTIME"
modes "links" outside=555 outside/ro=444

# ---- The start directory itself may be reached through a link, and the
# walk goes on below it.
mkdir -p real/sub && touch real/sub/x && chmod 444 real/sub/x
ln -s real via
walk "start through a link" 'via /S' "$(dirline via 0)" "$(dirline via/sub 1)" \
  " Found 1 file in 2 directories." " Removed 1 attribute" "$RUNTIME"
modes "start through a link" real/sub/x=644

# ---- Names the core cannot carry. "a\b" is shown as "a?b" and its reset
# fails, never reaching b inside a; a directory "c\d" cannot be listed but
# still counts.
mkdir -p B/a 'B/c\d'
touch 'B/a\b' B/a/b 'B/c\d/e'
chmod 444 'B/a\b' B/a/b 'B/c\d/e'
walk "backslash in a name" 'B' 'Error: failed to change "B/a?b"' "$(dirline B 1)" \
  " Found 1 file in 1 directory." "$ERRORS1" "$RUNTIME"
modes "backslash in a name" 'B/a\b=444' B/a/b=444 'B/c\d/e=444'
walk "backslash in a name, /S" 'B /S' 'Error: failed to change "B/a?b"' "$(dirline B 1)" \
  "$(dirline B/a 1)" " Found 2 files in 3 directories." " Removed 1 attribute" \
  "$ERRORS1" "$RUNTIME"
modes "backslash in a name, /S" 'B/a\b=444' B/a/b=644 'B/c\d/e=444'

# A name holding terminal commands reaches the output only as "?".
mkdir E && touch E/$'esc\e]0;pwn\a' && chmod 444 E/$'esc\e]0;pwn\a'
walk "control bytes in a name" 'E' 'Error: failed to change "E/esc?]0;pwn?"' \
  "$(dirline E 1)" " Found 1 file in 1 directory." "$ERRORS1" "$RUNTIME"

# ---- A FIFO counts as a file and is neither opened nor changed, even
# without write bits.
mkdir F && mkfifo -m 444 F/pipe
walk "fifo" 'F /S' "$(dirline F 1)" " Found 1 file in 1 directory." "$RUNTIME"
modes "fifo" F/pipe=444

# ---- A path longer than the line is shortened; the line stays 79 long.
A40=$(printf 'a%.0s' {1..40})
B40=$(printf 'b%.0s' {1..40})
mkdir -p "P/$A40/$B40"
walk "long path" 'P /S' "$(dirline P 0)" "$(dirline "P/$A40" 0)" \
  "+ P/${A40:0:18}...aaaa/$B40  0 files" " Found 0 files in 3 directories." "$RUNTIME"

# ---- A tree deeper than the longest path the system takes in one call is
# still walked to the bottom.
N200=$(printf 'n%.0s' {1..200})
mkdir Q
(cd Q && for _ in {1..25}; do mkdir "$N200" && cd "$N200" || exit 1; done && touch ro && chmod 444 ro)
DEEP=("$(dirline Q 0)")
SHORT="Q/$(printf 'n%.0s' {1..18})...$(printf 'n%.0s' {1..45})"
for _ in {1..24}; do DEEP+=("$(dirline "$SHORT" 0)"); done
DEEP+=("$(dirline "$SHORT" 1)")
walk "deeper than a path can be" 'Q /S' "${DEEP[@]}" " Found 1 file in 26 directories." \
  " Removed 1 attribute" "$RUNTIME"
(cd Q && for _ in {1..25}; do cd "$N200" || exit 1; done && [ "$(stat -c %a ro)" = 644 ]) ||
  fail "deeper than a path can be: the file at the bottom was not reset"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all walk cases passed"

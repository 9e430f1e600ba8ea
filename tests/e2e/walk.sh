#!/usr/bin/env bash
# The real binary walking real trees: attribute resets and the modes they
# give, breadth-first order, links, names the core cannot carry, special
# files and shortened lines. Usage: bash walk.sh /path/to/flagwipe
set -u
set -f

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

# Every case runs under this umask unless it sets another.
RUN_UMASK=022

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
run_case "reset with /S" 0 R /S -- "${HEAD[@]}" "$(dirline R 4)" "$(dirline R/rodir 1)" \
  " Found 5 files in 2 directories." " Removed 5 attributes" "$RUNTIME"
modes "reset with /S" R/rodir=755 R/rodir/inner=644

# A umask that masks every write bit cannot clear read-only: the reset
# fails and is reported instead of passing for done.
mkdir U && touch U/r444 && chmod 444 U/r444
RUN_UMASK=0222
run_case "umask without write bits" 0 U -- "${HEAD[@]}" 'Error: failed to change "U/r444"' \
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
run_case "breadth first" 0 T /S -- "${HEAD[@]}" "${TREE[@]}" " Found 5 files in 14 directories." \
  "$RUNTIME"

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
run_case "links" 0 K /S -- "${HEAD[@]}" "$(dirline K 5)" " Found 5 files in 1 directory." "$RUNTIME"
modes "links" outside=555 outside/ro=444

# ---- The start directory itself may be reached through a link, and the
# walk goes on below it.
mkdir -p real/sub && touch real/sub/x && chmod 444 real/sub/x
ln -s real via
run_case "start through a link" 0 via /S -- "${HEAD[@]}" "$(dirline via 0)" "$(dirline via/sub 1)" \
  " Found 1 file in 2 directories." " Removed 1 attribute" "$RUNTIME"
modes "start through a link" real/sub/x=644

# ---- Names the core cannot carry. "a\b" is shown as "a?b" and its reset
# fails, never reaching b inside a; a directory "c\d" cannot be listed but
# still counts.
mkdir -p B/a 'B/c\d'
touch 'B/a\b' B/a/b 'B/c\d/e'
chmod 444 'B/a\b' B/a/b 'B/c\d/e'
run_case "backslash in a name" 0 B -- "${HEAD[@]}" 'Error: failed to change "B/a?b"' \
  "$(dirline B 1)" " Found 1 file in 1 directory." "$ERRORS1" "$RUNTIME"
modes "backslash in a name" 'B/a\b=444' B/a/b=444 'B/c\d/e=444'
run_case "backslash in a name, /S" 0 B /S -- "${HEAD[@]}" 'Error: failed to change "B/a?b"' \
  "$(dirline B 1)" "$(dirline B/a 1)" " Found 2 files in 3 directories." " Removed 1 attribute" \
  "$ERRORS1" "$RUNTIME"
modes "backslash in a name, /S" 'B/a\b=444' B/a/b=644 'B/c\d/e=444'

# A name holding terminal commands reaches the output only as "?".
mkdir E && touch E/$'esc\e]0;pwn\a' && chmod 444 E/$'esc\e]0;pwn\a'
run_case "control bytes in a name" 0 E -- "${HEAD[@]}" 'Error: failed to change "E/esc?]0;pwn?"' \
  "$(dirline E 1)" " Found 1 file in 1 directory." "$ERRORS1" "$RUNTIME"

# ---- A FIFO counts as a file and is neither opened nor changed, even
# without write bits.
mkdir F && mkfifo -m 444 F/pipe
run_case "fifo" 0 F /S -- "${HEAD[@]}" "$(dirline F 1)" " Found 1 file in 1 directory." "$RUNTIME"
modes "fifo" F/pipe=444

# ---- A path longer than the line is shortened; the line stays 79 long.
A40=$(printf 'a%.0s' {1..40})
B40=$(printf 'b%.0s' {1..40})
mkdir -p "P/$A40/$B40"
run_case "long path" 0 P /S -- "${HEAD[@]}" "$(dirline P 0)" "$(dirline "P/$A40" 0)" \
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
run_case "deeper than a path can be" 0 Q /S -- "${HEAD[@]}" "${DEEP[@]}" \
  " Found 1 file in 26 directories." " Removed 1 attribute" "$RUNTIME"
(cd Q && for _ in {1..25}; do cd "$N200" || exit 1; done && [ "$(stat -c %a ro)" = 644 ]) ||
  fail "deeper than a path can be: the file at the bottom was not reset"

finish "all walk cases passed"

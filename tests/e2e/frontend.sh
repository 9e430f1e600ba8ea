#!/usr/bin/env bash
# The real binary's front end: banner, help, the two error messages, exit
# statuses, how argv words become the argument text, and how paths and
# control bytes reach the output. Usage: bash frontend.sh /path/to/flagwipe
set -u
set -f  # case words hold "?" and "*"; they are never globs

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

mkdir -p dir/sub a/S/b
touch file.txt

run_case "no argument" 0 -- "$BANNER" "$MUST"
run_case "help /?" 0 '/?' -- "$BANNER" "${HELP[@]}"
run_case "help ?" 0 '?' -- "$BANNER" "${HELP[@]}"
run_case "help in a path" 0 'dir/a?b' /S -- "$BANNER" "${HELP[@]}"
run_case "switch alone" 0 /S -- "$BANNER" "$MUST"
run_case "lower-case switch alone" 0 /s -- "$BANNER" "$MUST"
run_case "missing path" 1 missing/dir -- "$BANNER" "Error: path (missing/dir) not found."
run_case "absolute missing path" 1 "$WORK/missing" -- "$BANNER" \
  "Error: path ($WORK/missing) not found."
run_case "existing file" 1 file.txt -- "$BANNER" "Error: path (file.txt) not found."
run_case "slash alone" 1 / -- "$BANNER" "Error: path (/) not found."
run_case "quotes stay" 1 '"dir"' -- "$BANNER" 'Error: path ("dir") not found.'
run_case "trailing blank stays" 1 'dir ' -- "$BANNER" "Error: path (dir ) not found."
# A switch inside a word is part of the path, not the switch.
run_case "switch inside a word" 1 'dir /S' -- "$BANNER" "Error: path (dir /S) not found."
# ESC, CR and DEL would reach the terminal; the tab is harmless and stays.
run_case "control bytes" 1 $'x\e[31m\ty\rz\177' -- "$BANNER" \
  "Error: path (x?[31m	y?z?) not found."

run_case "directory" 0 dir -- "$BANNER" "Scanning..." "$(dirline dir 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"
run_case "directory with trailing slash" 0 dir/ -- "$BANNER" "Scanning..." "$(dirline dir 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"
run_case "switch after" 0 dir /s -- "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
run_case "switch before" 0 /S dir -- "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
run_case "blanks around the cut" 0 'dir ' /S -- "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
# a/S/b must not lose its "/S" to the switch search.
run_case "slash-S component" 0 a/S/b -- "$BANNER" "Scanning..." "$(dirline a/S/b 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"

# "." is the current directory under its full path.
mkdir "$WORK/here"
cd "$WORK/here" || exit 1
if [ ${#WORK} -le 60 ]; then
  run_case "period" 0 . -- "$BANNER" "Scanning..." "$(dirline "$WORK/here" 0)" \
    " Found 0 files in 1 directory." "$RUNTIME"
else
  echo "NOTE: temporary path too long for the unshortened '.' line; case left out"
fi
# A current directory whose name the core cannot carry is refused, not
# misread: the backslash would split it.
mkdir "$WORK/a\\b"
cd "$WORK/a\\b" || exit 1
run_case "period in a name with a backslash" 1 . -- "$BANNER" "Error: path ($WORK/a?b) not found."
# The root has no name once its trailing separator is stripped.
cd / || exit 1
run_case "period at the root" 1 . -- "$BANNER" "Error: path (/) not found."
cd "$WORK" || exit 1

# Output failures are ignored: neither a closed standard output nor a reader
# that has gone changes the exit status or stops the work.
mkdir -p work && touch work/ro && chmod 444 work/ro
setsid -w "$BIN" missing >&- 2>/dev/null </dev/null
status=$?
[ "$status" -eq 1 ] || fail "closed output: exit status $status, expected 1"
{ sleep 0.3; exec setsid -w "$BIN" work; } </dev/null 2>/dev/null | true
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || fail "reader gone: exit status $status, expected 0"
[ "$(stat -c %a work/ro)" = 644 ] || fail "reader gone: work/ro not reset"

finish "all front-end cases passed"

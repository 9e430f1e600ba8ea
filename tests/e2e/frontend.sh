#!/usr/bin/env bash
# The real binary's front end: banner, help, the two error messages, exit
# statuses, how argv words become the argument text, and how paths and
# control bytes reach the output. Usage: bash frontend.sh /path/to/flagwipe
set -u
set -f  # case words hold "?" and "*"; they are never globs

BIN=$(realpath "$1")
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

BANNER="FLAGWIPE version 20070819"
MUST="Error: you must provide a starting directory. Use /? for help."
HELP=("This tool scans a directory and all subdirectories to make sure all file"
      "and directory attributes are removed."
      ""
      "Syntax: FLAGWIPE <path> [/S]"
      ""
      "The special case path of a single period (.) can be used to point"
      "to the current default directory."
      ""
      "The /S parameter includes all subdirectories in the scan.")
RUNTIME=" Runtime # seconds."

# check NAME STATUS WORDS LINE...: runs the binary with WORDS (shell words,
# evaluated) from the current directory, without a controlling terminal so
# no title reaches whoever runs the tests; compares status, stdout bytes
# and an empty stderr.
check() {
  local name=$1 status=$2 words=$3
  shift 3
  local args
  eval "args=($words)"
  lines "$@" >"$WORK/expected"
  setsid -w "$BIN" "${args[@]}" >"$WORK/raw" 2>"$WORK/stderr" </dev/null
  local got=$?
  normalize <"$WORK/raw" >"$WORK/actual"
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  [ -s "$WORK/stderr" ] && fail "$name: wrote to stderr: $(od -c "$WORK/stderr" | head -3)"
  same "$name: output" "$WORK/expected" "$WORK/actual"
}

mkdir -p dir/sub a/S/b
touch file.txt

check "no argument" 0 '' "$BANNER" "$MUST"
check "help /?" 0 '/?' "$BANNER" "${HELP[@]}"
check "help ?" 0 '?' "$BANNER" "${HELP[@]}"
check "help in a path" 0 'dir/a?b /S' "$BANNER" "${HELP[@]}"
check "switch alone" 0 '/S' "$BANNER" "$MUST"
check "lower-case switch alone" 0 '/s' "$BANNER" "$MUST"
check "missing path" 1 'missing/dir' "$BANNER" "Error: path (missing/dir) not found."
check "absolute missing path" 1 "'$WORK/missing'" "$BANNER" "Error: path ($WORK/missing) not found."
check "existing file" 1 'file.txt' "$BANNER" "Error: path (file.txt) not found."
check "slash alone" 1 '/' "$BANNER" "Error: path (/) not found."
check "quotes stay" 1 "'\"dir\"'" "$BANNER" 'Error: path ("dir") not found.'
check "trailing blank stays" 1 "'dir '" "$BANNER" "Error: path (dir ) not found."
# A switch inside a word is part of the path, not the switch.
check "switch inside a word" 1 "'dir /S'" "$BANNER" "Error: path (dir /S) not found."
# ESC, CR and DEL would reach the terminal; the tab is harmless and stays.
check "control bytes" 1 "\$'x\\e[31m\\ty\\rz\\177'" "$BANNER" \
  "Error: path (x?[31m	y?z?) not found."

check "directory" 0 'dir' "$BANNER" "Scanning..." "$(dirline dir 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"
check "directory with trailing slash" 0 'dir/' "$BANNER" "Scanning..." "$(dirline dir 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"
check "switch after" 0 'dir /s' "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
check "switch before" 0 '/S dir' "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
check "blanks around the cut" 0 "'dir ' /S" "$BANNER" "Scanning..." "$(dirline dir 0)" \
  "$(dirline dir/sub 0)" " Found 0 files in 2 directories." "$RUNTIME"
# a/S/b must not lose its "/S" to the switch search.
check "slash-S component" 0 'a/S/b' "$BANNER" "Scanning..." "$(dirline a/S/b 0)" \
  " Found 0 files in 1 directory." "$RUNTIME"

# "." is the current directory under its full path.
mkdir "$WORK/here"
cd "$WORK/here" || exit 1
if [ ${#WORK} -le 60 ]; then
  check "period" 0 '.' "$BANNER" "Scanning..." "$(dirline "$WORK/here" 0)" \
    " Found 0 files in 1 directory." "$RUNTIME"
else
  echo "NOTE: temporary path too long for the unshortened '.' line; case left out"
fi
# A current directory whose name the core cannot carry is refused, not
# misread: the backslash would split it.
mkdir "$WORK/a\\b"
cd "$WORK/a\\b" || exit 1
check "period in a name with a backslash" 1 '.' "$BANNER" "Error: path ($WORK/a?b) not found."
# The root has no name once its trailing separator is stripped.
cd / || exit 1
check "period at the root" 1 '.' "$BANNER" "Error: path (/) not found."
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

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all front-end cases passed"

#!/usr/bin/env bash
# The Linux options --help, -h and --version: taken only when they are the
# whole argument text; anything else is a path as before.
# Usage: bash options.sh /path/to/flagwipe
set -u

BIN=$(realpath "$1")
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

BANNER="FLAGWIPE version 20070819"
HELP=("This tool scans a directory and all subdirectories to make sure all file"
      "and directory attributes are removed."
      ""
      "Syntax: FLAGWIPE <path> [/S]"
      ""
      "The special case path of a single period (.) can be used to point"
      "to the current default directory."
      ""
      "The /S parameter includes all subdirectories in the scan.")
notfound() { printf 'Error: path (%s) not found.' "$1"; }

# A directory that is really named --help, with a subdirectory so that /S
# shows it was walked as a tree.
mkdir -p present/--help/sub
WALKED=("Scanning..." "$(dirline ./--help 0)" "$(dirline ./--help/sub 0)"
        " Found 0 files in 2 directories." " Runtime # seconds.")

# Each case: a name, the directory it runs in, the exit status, the words
# (one per line after the first "|"), then the expected lines after the
# banner, as the name of an array.
SHOWN_HELP=("${HELP[@]}")
SHOWN_NONE=()
MISSING=("$(notfound ./--help)")
HELP_X=("$(notfound '--help x')")
X_HELP=("$(notfound 'x --help')")
HELP_S=("$(notfound --help)")
VERSION_X=("$(notfound '--version x')")
UPPER=("$(notfound --HELP)")
cases=(
  "long help|.|0|SHOWN_HELP|--help"
  "short help|.|0|SHOWN_HELP|-h"
  "version|.|0|SHOWN_NONE|--version"
  "existing ./--help|present|0|WALKED|./--help|/S"
  "missing ./--help|.|1|MISSING|./--help"
  "--help before a word|.|1|HELP_X|--help|x"
  "--help after a word|.|1|X_HELP|x|--help"
  "--help with the switch|.|1|HELP_S|--help|/S"
  "--version before a word|.|1|VERSION_X|--version|x"
  "other case|.|1|UPPER|--HELP"
)

for row in "${cases[@]}"; do
  IFS='|' read -r -a field <<<"$row"
  name=${field[0]} dir=${field[1]} status=${field[2]}
  declare -n want="${field[3]}"
  words=("${field[@]:4}")
  lines "$BANNER" "${want[@]}" >"$WORK/expected"
  # No controlling terminal, so no title reaches whoever runs the tests.
  (cd "$WORK/$dir" && setsid -w "$BIN" "${words[@]}" >"$WORK/raw" 2>"$WORK/stderr" </dev/null)
  got=$?
  normalize <"$WORK/raw" >"$WORK/actual"
  [ "$got" -eq "$status" ] || fail "$name: exit status $got, expected $status"
  [ -s "$WORK/stderr" ] && fail "$name: wrote to stderr: $(head -c 200 "$WORK/stderr")"
  same "$name" "$WORK/expected" "$WORK/actual"
  unset -n want
done

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all ${#cases[@]} option cases passed"

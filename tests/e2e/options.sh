#!/usr/bin/env bash
# The Linux options --help, -h and --version: taken only when they are the
# whole argument text; anything else is a path as before.
# Usage: bash options.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

# A directory that is really named --help, with a subdirectory so that /S
# shows it was walked as a tree.
mkdir -p present/--help/sub
WALKED=("Scanning..." "$(dirline ./--help 0)" "$(dirline ./--help/sub 0)"
        " Found 0 files in 2 directories." "$RUNTIME")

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
  declare -n want="${field[3]}"
  RUN_IN=${field[1]}
  run_case "${field[0]}" "${field[2]}" "${field[@]:4}" -- "$BANNER" "${want[@]}"
  unset -n want
done
RUN_IN=.

finish "all ${#cases[@]} option cases passed"

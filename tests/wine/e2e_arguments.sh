#!/usr/bin/env bash
# Exact command-line texts, started through the launcher so that quotes,
# tabs and trailing blanks reach flagwipe.exe as written: the messages, the
# path as normalised, and the exit status.
source "$(dirname "$0")/lib.sh"

mkdir -p t
touch t/f.txt
T=$(winpath t)
TAB=$'\t'

# Under Wine every file reports the archive bit, so each walk of t resets
# its one file.
walked() {
  printf '%s\n' "$BANNER" "Scanning..." "$(dirline "$1" 1)" " Found 1 file in 1 directory." \
    " Removed 1 attribute" RUNTIME
}

run_line "flagwipe.exe"
expect_run "no argument" 0 "$BANNER" "$MUST"

for line in "flagwipe.exe /?" "flagwipe -?" "\"C:\\My Tools\\flagwipe.exe\" C:\\a?b /S"; do
  run_line "$line"
  expect_run "help: $line" 0 "$BANNER" "${HELP[@]}"
done

run_line "flagwipe.exe /S"
expect_run "switch alone" 0 "$BANNER" "$MUST"

# The opening quote never closes: the whole line is the tool's name.
run_line "\"flagwipe.exe $T"
expect_run "unclosed quote" 0 "$BANNER" "$MUST"

# Quotes stay in the path, which is then no directory.
run_line "flagwipe.exe \"$T\""
expect_run "quoted path" 1 "$BANNER" "Error: path (\"$T\") not found."

# Trailing blanks stay when there is no switch; tabs are never trimmed.
run_line "flagwipe.exe   $T\\nowhere  "
expect_run "trailing blanks" 1 "$BANNER" "Error: path ($T\\nowhere  ) not found."
run_line "flagwipe.exe $T\\nowhere${TAB}/s  "
expect_run "tab before the switch" 1 "$BANNER" "Error: path ($T\\nowhere${TAB}) not found."

# A tab ends an unquoted tool name but is not a blank to skip.
run_line "flagwipe.exe${TAB}$T"
expect_run "tab after the name" 1 "$BANNER" "Error: path (${TAB}$T) not found."

run_line "flagwipe.exe $T\\f.txt"
expect_run "a file" 1 "$BANNER" "Error: path ($T\\f.txt) not found."

# The /S of a "/Sub" component is the last switch and is cut.
run_line "flagwipe.exe ${T//\\//}/Sub"
expect_run "switch inside a path" 1 "$BANNER" "Error: path (${T}ub) not found."

run_line "\"C:\\My Tools\\flagwipe.exe\"${T//\\//} /s"
mapfile -t want < <(walked "$T")
expect_run "forward slashes and a switch" 0 "${want[@]}"

run_line "flagwipe.exe /S    $T\\\\\\"
expect_run "switch first, trailing backslashes" 0 "${want[@]}"

# A character with no ANSI form arrives as "?", which asks for help; the
# ANSI command line would have turned this full-width backslash into "\"
# and the walk to the parent of t.
run_words "$T＼.."
expect_run "argument without an ANSI form" 0 "$BANNER" "${HELP[@]}"

# "." is the current directory as the system spells it.
cd t
run_line "flagwipe.exe ."
expect_run "current directory" 0 "${want[@]}"
cd ..

finish

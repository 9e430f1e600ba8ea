#!/usr/bin/env bash
# The options of the Linux build are not the Windows build's: there --help,
# -h and --version stay paths, and only "?" asks for help.
source "$(dirname "$0")/lib.sh"

for word in --help -h --version; do
  run_line "flagwipe.exe $word"
  expect_run "$word" 1 "$BANNER" "Error: path ($word) not found."
done
finish

#!/usr/bin/env bash
# A tree deeper than the classic 260-character limit: every directory is
# listed, every entry reset, and a start path past the limit is accepted.
source "$(dirname "$0")/lib.sh"

# Seven levels of 45-character names below "deep": the paths grow from 21
# characters past 255 and 260 to more than 340.
mkdir deep
dirs=(deep)
path=deep
for letter in A B C D E F G; do
  path+=/$(printf "$letter%.0s" {1..45})
  dirs+=("$path")
done
mkdir -p "$path"
bottom=$path
middle=${dirs[6]}
touch "$bottom/Bottom.txt" "$middle/Middle.txt"
chmod a-w "$bottom/Bottom.txt"
set_dosattrib "$middle/Middle.txt" 0x2
set_dosattrib "$bottom" 0x4

[ "${#bottom}" -gt 0 ] && [ "$(winpath "$bottom" | wc -c)" -gt 300 ] || fail "tree not deep enough"

want=("$BANNER" "Scanning...")
for dir in "${dirs[@]}"; do
  count=0
  [ "$dir" = "$middle" ] || [ "$dir" = "$bottom" ] && count=1
  want+=("$(dirline "$(winpath "$dir")" "$count")")
done
want+=(" Found 2 files in 8 directories." " Removed 3 attributes" RUNTIME)
run_words "$(winpath deep)" /S
expect_run "deep tree" 0 "${want[@]}"
expect_attrs "$bottom/Bottom.txt" none
expect_attrs "$middle/Middle.txt" none
expect_attrs "$bottom" none

# The deepest directory as the start path, given with a trailing backslash.
chmod a-w "$bottom/Bottom.txt"
B=$(winpath "$bottom")
run_words "$B\\"
expect_run "deep start path" 0 "$BANNER" "Scanning..." "$(dirline "$B" 1)" \
  " Found 1 file in 1 directory." " Removed 1 attribute" RUNTIME
expect_attrs "$bottom/Bottom.txt" none

run_words "$B\\Missing"
expect_run "deep missing path" 1 "$BANNER" "Error: path ($B\\Missing) not found."

finish

#!/usr/bin/env bash
# flagwipe.exe on real trees: the exact output through a pipe, the exit
# status and the attributes left behind.
#
# Wine reports the archive bit on every file and cannot clear it, so every
# file counts as reset on every run; directories carry none. Listings come
# sorted, so the names below start with distinct capitals.
source "$(dirname "$0")/lib.sh"

# A tree with each attribute on files and on directories.
make_tree() {
  local root=$1
  mkdir -p "$root"/{Alpha/Deeper,Bravo,Charlie,Delta}
  touch "$root"/{Plain.txt,Readonly.txt,Hidden.txt,System.txt}
  touch "$root"/Alpha/Deeper/Inner.txt "$root"/Bravo/Inside.txt
  chmod a-w "$root"/Readonly.txt "$root"/System.txt "$root"/Alpha/Deeper/Inner.txt
  chmod a-w "$root"/Bravo/Inside.txt
  set_dosattrib "$root"/Hidden.txt 0x2
  set_dosattrib "$root"/System.txt 0x6
  chmod a-w "$root"/Bravo
  set_dosattrib "$root"/Charlie 0x2
}

# Without /S: the start directory only, but its subdirectories' own
# attributes are reset; what lies inside them stays as it was.
make_tree flat
F=$(winpath flat)
run_words "$F"
expect_run "flat walk" 0 "$BANNER" "Scanning..." "$(dirline "$F" 4)" \
  " Found 4 files in 1 directory." " Removed 6 attributes" RUNTIME
for path in flat/{Plain.txt,Readonly.txt,Hidden.txt,System.txt,Alpha,Bravo,Charlie,Delta}; do
  expect_attrs "$path" none
done
expect_attrs flat/Bravo/Inside.txt ro
expect_attrs flat/Alpha/Deeper/Inner.txt ro

# With /S: breadth first, every entry reset.
make_tree full
R=$(winpath full)
run_words "$R" /S
expect_run "recursive walk" 0 "$BANNER" "Scanning..." \
  "$(dirline "$R" 4)" "$(dirline "$R\\Alpha" 0)" "$(dirline "$R\\Bravo" 1)" \
  "$(dirline "$R\\Charlie" 0)" "$(dirline "$R\\Delta" 0)" "$(dirline "$R\\Alpha\\Deeper" 1)" \
  " Found 6 files in 6 directories." " Removed 8 attributes" RUNTIME
while IFS= read -r path; do
  expect_attrs "$path" none
done < <(find full -mindepth 1)

# A second run finds nothing left but Wine's archive bits.
run_words "$R" /s
expect_run "second run" 0 "$BANNER" "Scanning..." \
  "$(dirline "$R" 4)" "$(dirline "$R\\Alpha" 0)" "$(dirline "$R\\Bravo" 1)" \
  "$(dirline "$R\\Charlie" 0)" "$(dirline "$R\\Delta" 0)" "$(dirline "$R\\Alpha\\Deeper" 1)" \
  " Found 6 files in 6 directories." " Removed 6 attributes" RUNTIME

# Names with no form in the ANSI code page. Through the ANSI calls the
# full-width backslashes would read as "\", and these entries as paths that
# climb out of the tree to Victim.txt and Outside; here each becomes "?",
# fails its reset without a call and is reported, and the unlistable
# directory still counts.
mkdir -p trap Outside
touch Victim.txt Outside/Kept.txt trap/'X＼..＼..＼Victim.txt'
mkdir trap/'D＼..＼..＼Outside'
chmod a-w Victim.txt Outside/Kept.txt Outside trap/'D＼..＼..＼Outside'
P=$(winpath trap)
run_words "$P" /S
expect_run "names without an ANSI form" 0 "$BANNER" "Scanning..." \
  "Error: failed to change \"$P\\D?..?..?Outside\"" \
  "Error: failed to change \"$P\\X?..?..?Victim.txt\"" \
  "$(dirline "$P" 1)" " Found 1 file in 2 directories." \
  " Found 2 errors. This may be due to active files or directories." RUNTIME
expect_attrs Victim.txt ro
expect_attrs Outside ro
expect_attrs Outside/Kept.txt ro
expect_attrs trap/'D＼..＼..＼Outside' ro

# Folders whose names the code page lacks ("日", and "?", which Wine shows
# as a character of the private range), listed before two others: they are
# counted but not listed and get no line; the folders after them are listed
# and their read-only files reset.
mkdir -p unnamed/'a日' unnamed/'a?' unnamed/b unnamed/c
touch unnamed/'a日'/f unnamed/b/f unnamed/c/f
chmod a-w unnamed/'a日'/f unnamed/b/f unnamed/c/f
U=$(winpath unnamed)
run_words "$U" /S
expect_run "folders without an ANSI name" 0 "$BANNER" "Scanning..." \
  "$(dirline "$U" 0)" "$(dirline "$U\\b" 1)" "$(dirline "$U\\c" 1)" \
  " Found 2 files in 5 directories." " Removed 2 attributes" RUNTIME
expect_attrs unnamed/b/f none
expect_attrs unnamed/c/f none
expect_attrs unnamed/'a日'/f ro

# Unix symbolic links, which Wine shows as a reparse point (to a folder) or
# as a plain file, but opens by following them: neither is entered, and
# what they point to outside keeps its attributes; the attributes Wine
# shows for them are their targets', so each is an error here.
mkdir -p links/Real Far/Folder
touch Far/File
chmod a-w Far/File Far/Folder
set_dosattrib Far/Folder 0x2
ln -s "$WORK/Far/Folder" links/Dir
ln -s "$WORK/Far/File" links/File
L=$(winpath links)
run_words "$L" /S
expect_run "links" 0 "$BANNER" "Scanning..." \
  "Error: failed to change \"$L\\Dir\"" "Error: failed to change \"$L\\File\"" \
  "$(dirline "$L" 1)" "$(dirline "$L\\Real" 0)" " Found 1 file in 2 directories." \
  " Found 2 errors. This may be due to active files or directories." RUNTIME
expect_attrs Far/Folder "ro hidden"
expect_attrs Far/File ro

# A vanished start path and an existing file: not found, status 1.
run_words "$(winpath gone)" /S
expect_run "missing path" 1 "$BANNER" "Error: path ($(winpath gone)) not found."
run_words "$(winpath Victim.txt)"
expect_run "file as path" 1 "$BANNER" "Error: path ($(winpath Victim.txt)) not found."

finish

#!/usr/bin/env bash
# The Windows zip as shipped: the very exe that was tested, the notes for
# a Windows user, and what its flagwipe.exe tells Windows about itself,
# read back from the file's resource section.
# Usage: bash windows_zip.sh ZIP VERSION WINDRES TESTED-EXE
set -euo pipefail
zip=$1
version=$2
windres=$3
tested=$4
source_dir=$(realpath "$(dirname "$0")/../..")
. "$source_dir/tests/e2e/lib/common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ "${zip##*/}" = "flagwipe-$version-win32.zip" ] || fail "zip named ${zip##*/}"
top=flagwipe-$version-win32
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "$top/LICENSE.txt $top/README.txt $top/flagwipe.exe " ] || fail "zip holds: $listed"
unzip -q "$zip" -d "$work"
for text in README.txt LICENSE.txt; do
  file=$work/$top/$text
  # Every line ends with CR LF: no LF without its CR, and a final line end.
  if grep -q $'[^\r]$' "$file" || grep -qx '' "$file"; then fail "$text: a line without CR LF"; fi
  [ "$(tail -c2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$text: no final CR LF"
done
cmp -s "$tested" "$work/$top/flagwipe.exe" || fail "flagwipe.exe in the zip is not the tested $tested"
# The notes are their source with the version filled in, and speak of
# nothing a user of the exe has no use for (Wine and Linux they name, for
# what the exe cannot check under Wine and the tool to use there instead).
sed "s/@VERSION@/$version/g; s/\$/\r/" "$source_dir/packaging/windows/README.txt" |
  cmp -s - "$work/$top/README.txt" || fail "README.txt differs from packaging/windows/README.txt"
head -1 "$work/$top/README.txt" | grep -qx "FLAGWIPE $version for Windows"$'\r' || fail "README.txt: no title"
leftover=$(grep -ioE 'test|cmake|mingw|build|FLAGWIPE_[A-Z_]+' "$work/$top/README.txt" | sort -u |
  tr '\n' ' ' || true)
[ -z "$leftover" ] || fail "README.txt speaks of: $leftover"
tr -d '\r' <"$work/$top/LICENSE.txt" | grep -qx 'MIT License' || fail "LICENSE.txt: not the licence"

# The resources, decompiled from the exe in the zip.
rc=$("$windres" -J coff -O rc -i "$work/$top/flagwipe.exe")
IFS=. read -r major minor patch <<<"$version"
grep -qx " FILEVERSION $major, $minor, $patch, 0" <<<"$rc" || fail "FILEVERSION is not $version"
grep -qx " PRODUCTVERSION $major, $minor, $patch, 0" <<<"$rc" || fail "PRODUCTVERSION is not $version"
value() { sed -n "s/^ *VALUE \"$1\", \"\\(.*\\)\"\$/\\1/p" <<<"$rc"; }
[ "$(value ProductName)" = FLAGWIPE ] || fail "ProductName: $(value ProductName)"
[ -n "$(value FileDescription)" ] || fail "no FileDescription"
[ "$(value FileVersion)" = "$version" ] || fail "FileVersion: $(value FileVersion)"
[ "$(value ProductVersion)" = "$version" ] || fail "ProductVersion: $(value ProductVersion)"
[[ "$(value LegalCopyright)" == "Copyright (c) "[0-9][0-9][0-9][0-9]" "* ]] ||
  fail "LegalCopyright: $(value LegalCopyright)"
[ "$(value OriginalFilename)" = flagwipe.exe ] || fail "OriginalFilename: $(value OriginalFilename)"

# The manifest is resource 1 of type 24, its text in quoted pieces.
manifest=$(sed -n '/^1 24 /,/^END$/p' <<<"$rc" | sed -n 's/^ *"\(.*\)\\n"$/\1/p' | sed 's/""/"/g')
[ -n "$manifest" ] || fail "no application manifest (resource 1 of type 24)"
grep -q '<requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "manifest: not asInvoker"
for id in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "<supportedOS Id=\"{$id}\"/>" <<<"$manifest" || fail "manifest: supportedOS $id missing"
done
grep -qi activeCodePage <<<"$manifest" && fail "manifest: declares an activeCodePage"
grep -q "version=\"$version.0\"" <<<"$manifest" || fail "manifest: assembly version is not $version.0"

finish "$top.zip: flagwipe.exe, README.txt, LICENSE.txt; version resource $version; manifest asInvoker, Vista to 11"

#!/usr/bin/env bash
# flagwipe.exe as shipped: a 32-bit console program, stripped, importing
# nothing beyond what Windows ships, loaded with ASLR and DEP.
set -euo pipefail
exe=$1
objdump=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

headers=$("$objdump" -p "$exe")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a 32-bit PE file"
grep -q -E '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || fail "not a console program"
dlls=$(grep 'DLL Name:' <<<"$headers" | awk '{print toupper($3)}' | sort -u | tr '\n' ' ')
[ "$dlls" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] || fail "imports: $dlls"
characteristics=$(sed -n '/^DllCharacteristics/,/^[^[:space:]]/p' <<<"$headers")
for flag in DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "DllCharacteristics without $flag"
done
sections=$("$objdump" -h "$exe")
symbols=$("$objdump" -t "$exe")
grep -q -E '\.debug_' <<<"$sections" && fail "debug sections left in"
grep -q -E '^\[ *[0-9]+\]' <<<"$symbols" && fail "symbol table left in"
[ "$failures" -eq 0 ]

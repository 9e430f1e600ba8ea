#!/usr/bin/env bash
# A Linux binary built the way distributions build such tools, read back
# from the file: full RELRO (a GNU_RELRO segment and BIND_NOW), PIE, a
# stack protector and fortified calls.
# Usage: bash hardening.sh BINARY [BUILD-DIR]
set -euo pipefail
bin=$1
build=${2:-}
. "$(dirname "$0")/../e2e/lib/common.sh"

header=$(readelf -hW "$bin")
segments=$(readelf -lW "$bin")
dynamic=$(readelf -dW "$bin")
imports=$(readelf --dyn-syms -W "$bin" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)

grep -q '^ *GNU_RELRO ' <<<"$segments" || fail "no GNU_RELRO segment"
grep -qE '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*NOW' <<<"$dynamic" || fail "no BIND_NOW"
grep -qE '^ *Type: +DYN ' <<<"$header" && grep -qE '\(FLAGS_1\) .*PIE' <<<"$dynamic" ||
  fail "not a PIE"
grep -qx __stack_chk_fail <<<"$imports" || fail "no stack protector (__stack_chk_fail)"
# Only a fortified build calls glibc's checking entry points: the *_chk
# forms, and __open_2 and kin, which check open's flags against its mode.
fortified=$(grep -E '^__[a-z0-9_]+_(chk|2)$' <<<"$imports" | grep -vx __stack_chk_fail | tr '\n' ' ' || true)
# A fortified build imports none where the compiler proved every size and
# flag safe. Then the flags the program's objects were compiled with, as
# the build folder keeps them, must say so: the last word on
# _FORTIFY_SOURCE defines a level, with the optimiser on.
fortified_by_flags() {
  local flags found=0 words
  for flags in "$build"/CMakeFiles/*.dir/flags.make; do
    [ -f "$flags" ] || continue
    found=1
    words=$(sed -n 's/^CXX_FLAGS = //p' "$flags")
    grep -oE -- '-[UD]_FORTIFY_SOURCE(=[0-9])?' <<<"$words" | tail -1 |
      grep -qxE -- '-D_FORTIFY_SOURCE=[23]' || return 1
    grep -qE -- '(^| )-O([1-3s]|fast)( |$)' <<<"$words" || return 1
  done
  [ "$found" -eq 1 ]
}
if [ -z "$fortified" ]; then
  if [ -n "$build" ] && fortified_by_flags; then
    fortified="none needed (compiled with _FORTIFY_SOURCE, every call proved safe)"
  else
    fail "no fortified call${build:+, nor _FORTIFY_SOURCE in every flags.make of $build}"
  fi
fi

finish "${bin}: GNU_RELRO, BIND_NOW, PIE, __stack_chk_fail, fortified: ${fortified% }"

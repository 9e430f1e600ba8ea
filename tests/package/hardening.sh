#!/usr/bin/env bash
# A Linux binary built the way distributions build such tools, read back
# from the file: full RELRO (a GNU_RELRO segment and BIND_NOW), PIE, a
# stack protector and fortified calls.
# Usage: bash hardening.sh BINARY
set -euo pipefail
bin=$1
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
[ -n "$fortified" ] || fail "no fortified call"

finish "${bin}: GNU_RELRO, BIND_NOW, PIE, __stack_chk_fail, fortified: ${fortified% }"

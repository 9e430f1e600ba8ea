#!/usr/bin/env bash
# The attributes Samba and Wine keep in user.DOSATTRIB, on real files: which
# stored forms count, what a reset writes back byte for byte, what it leaves
# alone, an owner who is not root, and a file system without xattrs. Every
# table runs twice: once with the *xattrat calls, once with them refused as
# an older kernel does, which makes the binary use its fallback.
# Usage: bash dosattrib.sh /path/to/flagwipe
set -u
set -f

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
RAM=""
cleanup() {
  [ -n "$RAM" ] && umount "$RAM" 2>/dev/null
}
begin "$1" cleanup

KEY=user.DOSATTRIB
touch probe
if ! setfattr -n "$KEY" -v 0x00 probe 2>/dev/null; then
  echo "SKIP: $(df -T . | tail -1 | awk '{print $2}') at $WORK takes no user xattrs" \
    "(or setfattr from the attr package is missing); nothing here can be tested"
  exit 77
fi
rm probe

# The stored value as hex ("-" when there is none), as getfattr shows it.
value_of() {
  local v
  v=$(getfattr --absolute-names -e hex -n "$KEY" "$1" 2>/dev/null | sed -n "s/^$KEY=//p")
  printf '%s' "${v:--}"
}

# ---- Stored values, spelled out byte by byte (little-endian).
le() {
  local value=$1 bytes=$2 i out=""
  for ((i = 0; i < bytes; i++)); do out+=$(printf '%02x' $(((value >> (8 * i)) & 255))); done
  printf '%s' "$out"
}
text() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
repeat() { local i out=""; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }
CREATE=0x01DA2B3C4D5E6F70
CHANGE=0x01D9111122223333

# Samba 4.17 and later: no text, version 5, the word at offset 12, then the
# creation time that a reset must keep.
v5() { printf '0x0000%s%s0000%s%s%s' "$(le 5 2)" "$(le 5 2)" "$(le 0x11 4)" "$(le "$1" 4)" \
  "$(le $CREATE 8)"; }
v4() { printf '0x0000%s%s0000%s%s%s%s' "$(le 4 2)" "$(le 4 2)" "$(le 0x51 4)" "$(le "$1" 4)" \
  "$(le 0x01D7777788889999 8)" "$(le $CREATE 8)"; }
V3_RECORD_TAIL=$(le 0x0A0B0C0D 4)$(le 0x1111 8)$(le 0x2000 8)$(le $CREATE 8)$(le $CHANGE 8)
# "0x23" and NUL take 5 bytes, so version, level and record sit at 6 and 12;
# the reset's "0x0" and NUL take 4, which moves them to 4 and 8.
V3_BEFORE=0x$(text 0x23)0000$(le 3 2)$(le 3 2)0000$(le 1 4)$(le 0x23 4)$V3_RECORD_TAIL
V3_AFTER=0x$(text 0x0)00$(le 3 2)$(le 3 2)$(le 1 4)$(le 0 4)$V3_RECORD_TAIL
# A hex text in front of a v4 record, as Samba reads it: "0x22" and NUL
# take 5 bytes, so version and level sit at 6 and the record at 12; the
# reset's "0x0" and NUL take 4, which moves them to 4 and 8.
V4_RECORD_TAIL=$(le 0x01D7777788889999 8)$(le $CREATE 8)
V4_TEXT_BEFORE=0x$(text 0x22)0000$(le 4 2)$(le 4 2)0000$(le 0x51 4)$(le 0x32 4)$V4_RECORD_TAIL
V4_TEXT_AFTER=0x$(text 0x0)00$(le 4 2)$(le 4 2)$(le 0x51 4)$(le 0x10 4)$V4_RECORD_TAIL
# v2 TEXT WORD [NAME-LENGTH]: by default a name so long that the value is
# larger than Samba reads (256 bytes), which is then left alone.
v2() { printf '0x%s00%s%s%s%s%s%s%s%s%s%s%s00' "$(text "$1")" "$(le 2 2)" "$(le 2 2)" "$(le 1 4)" \
  "$(le "$2" 4)" "$(le 0x0A0B0C0D 4)" "$(le 0x1111 8)" "$(le 0x2000 8)" "$(le $CREATE 8)" \
  "$(le $CHANGE 8)" "$(le 0x01D8444455556666 8)" "$(repeat 6e "${3:-300}")"; }

# ---- Cases: type name owner mode value outcome mode-after value-after.
# owner: "me" runs the binary, "root" is someone else when it runs as nobody.
# value: hex bytes or "-" for none. outcome: r reset, e reported failure,
# - nothing. value-after "=" means the same bytes as before.
AS_ME=(
  "f text-nul-hidden me 644 0x$(text 0x2)00 r 644 0x$(text 0x0)00"
  "f text-bare me 644 0x$(text 0x22) r 644 0x$(text 0x0)"
  "f text-upper-case me 644 0x$(text 0xA4) r 644 0x$(text 0x80)"
  "f read-only-by-value me 644 0x$(text 0x1)00 r 644 0x$(text 0x0)00"
  "f read-only-both me 444 0x$(text 0x21)00 r 644 0x$(text 0x0)00"
  "f high-bits-kept me 644 0x$(text 0x80000027) r 644 0x$(text 0x80000000)"
  "f other-bits-only me 644 0x$(text 0x90) - 644 ="
  "f zero-on-read-only me 444 0x$(text 0x0) r 644 ="
  "f read-only-no-value me 444 - r 644 -"
  "f samba-v5 me 644 $(v5 0x22) r 644 $(v5 0)"
  "f samba-v3-moved me 644 $V3_BEFORE r 644 $V3_AFTER"
  "f samba-v2 me 644 $(v2 0x2 2 190) r 644 $(v2 0x0 0 190)"
  "f samba-v2-too-long me 644 $(v2 0x2 2) - 644 ="
  "f upper-case-prefix me 644 0x$(text 0X2F) r 644 0x$(text 0X8)"
  "f text-before-v4 me 644 $V4_TEXT_BEFORE r 644 $V4_TEXT_AFTER"
  "f unknown-form me 644 0x$(text x27) - 644 ="
  "f unknown-on-read-only me 444 0xfffe0180 r 644 ="
  "f large-garbage me 644 0x$(repeat 41 1000) - 644 ="
  "f .dotfile me 644 - - 644 -"
  "d hidden-dir me 755 $(v4 0x12) r 755 $(v4 0x10)"
)
AS_NOBODY=(
  "f own-read-only me 444 0x$(text 0x21)00 r 644 0x$(text 0x0)00"
  "f own-samba-v5 me 644 $(v5 0x22) r 644 $(v5 0)"
  "d own-hidden-dir me 755 0x$(text 0x2) r 755 0x$(text 0x0)"
  # The owner may not read the value of a file it may not read: it counts
  # for nothing, and the mode alone makes the reset.
  "f own-no-access me 0 0x$(text 0x21)00 r 200 ="
  "f own-no-access-no-value me 0 - r 200 -"
  "f root-hidden root 644 0x$(text 0x2) e 644 ="
  "f root-read-only root 444 0x$(text 0x1) e 444 ="
)

# ---- The binary, and the shim that logs xattr calls (writes with their
# outcome) and can refuse the *xattrat calls. A copy lives in $WORK so that nobody can run it.
chmod 755 "$WORK"
cp "$BIN" "$WORK/flagwipe" && chmod 755 "$WORK/flagwipe" || exit 1
SHIM=""
if command -v cc >/dev/null; then
  if cc -shared -fPIC -o shim.so "$E2E_LIB/xattr_shim.c" -ldl; then
    SHIM="$WORK/shim.so"
    chmod 755 shim.so
    # A sanitizer build insists on coming first among the libraries.
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  else
    fail "could not build the shim that logs and refuses xattr calls"
  fi
else
  echo "NOTE: no C compiler; the rounds with the *xattrat calls refused are left out"
fi

# Root passes every permission check, so a round as another owner runs as
# nobody, on a tree that nobody owns.
NOBODY=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# run_binary ROUND REFUSE USER...: runs the binary on S in $WORK, logging
# xattr calls to $WORK/log; REFUSE=yes refuses the *xattrat calls.
run_binary() {
  local round=$1 refuse=$2
  shift 2
  rm -f log && touch log && chmod 666 log
  local env=(SHIM_LOG="$WORK/log")
  [ "$refuse" = yes ] && env+=(SHIM_NO_XATTRAT=1)
  [ -n "$SHIM" ] && env+=(LD_PRELOAD="$SHIM")
  (umask 022 && exec env "${env[@]}" timeout 60 setsid -w "$@" "$WORK/flagwipe" S /S) \
    >raw 2>stderr </dev/null
  local status=$?
  [ "$status" -eq 0 ] || fail "$round: exit status $status"
  [ -s stderr ] && fail "$round: wrote to stderr: $(head -c 300 stderr)"
  if [ "$refuse" = yes ]; then
    grep -q xattrat log || fail "$round: the binary never tried the *xattrat calls"
    grep -qx getxattr log || fail "$round: the binary never read through its fallback"
  fi
}

# table ROUND REFUSE CASES-ARRAY USER...: builds the cases in S, runs the
# binary, and checks its output, the modes, the stored bytes and the number
# of values written.
table() {
  local round=$1 refuse=$2
  local -n cases=$3
  shift 3
  rm -rf S outside
  mkdir S outside
  touch outside/target
  setfattr -n "$KEY" -v "0x$(text 0x2)" outside/target
  ln -s "$WORK/outside/target" S/link
  local row type name owner mode value outcome after_mode after_value
  local files=1 dirs=1 resets=0 writes=0
  for row in "${cases[@]}"; do
    read -r type name owner mode value outcome after_mode after_value <<<"$row"
    if [ "$type" = d ]; then
      mkdir "S/$name"
      dirs=$((dirs + 1))
    else
      touch "S/$name"
      files=$((files + 1))
    fi
    [ "$value" = - ] || setfattr -n "$KEY" -v "$value" "S/$name" || fail "$round: cannot set $name"
    [ "$outcome" = r ] && resets=$((resets + 1))
    [ "$after_value" != = ] && [ "$after_value" != "$value" ] && writes=$((writes + 1))
  done
  if [ $# -gt 0 ]; then
    chown -R 65534:65534 S
    for row in "${cases[@]}"; do
      read -r type name owner mode value outcome after_mode after_value <<<"$row"
      [ "$owner" = root ] && chown 0:0 "S/$name"
    done
  fi
  for row in "${cases[@]}"; do
    read -r type name owner mode value outcome after_mode after_value <<<"$row"
    chmod "$mode" "S/$name"
  done

  # Failure lines come in listing order, before the summary.
  local expected=() listed errors=0
  while IFS= read -r listed; do
    for row in "${cases[@]}"; do
      read -r type name owner mode value outcome after_mode after_value <<<"$row"
      if [ "$name" = "$listed" ] && [ "$outcome" = e ]; then
        expected+=("Error: failed to change \"S/$name\"")
        errors=$((errors + 1))
      fi
    done
  done < <(ls -f S)
  expected+=(" Found $files files in $dirs directories.")
  [ "$resets" -eq 0 ] || expected+=(" Removed $resets attributes")
  [ "$errors" -eq 0 ] ||
    expected+=(" Found $errors errors. This may be due to active files or directories.")
  lines "${HEAD[@]}" "${expected[@]}" "$RUNTIME" >expected

  run_binary "$round" "$refuse" "$@"
  normalize <raw | grep -av '^+ ' >actual
  same "$round: output" expected actual

  for row in "${cases[@]}"; do
    read -r type name owner mode value outcome after_mode after_value <<<"$row"
    [ "$after_value" = = ] && after_value=$value
    local have_mode have_value
    have_mode=$(stat -c %a "S/$name")
    have_value=$(value_of "S/$name")
    [ "$have_mode" = "$after_mode" ] || fail "$round: $name has mode $have_mode, expected $after_mode"
    [ "$have_value" = "$after_value" ] ||
      fail "$round: $name holds $have_value, expected $after_value"
  done
  [ "$(value_of outside/target)" = "0x$(text 0x2)" ] ||
    fail "$round: the target of a link was changed: $(value_of outside/target)"
  if [ -n "$SHIM" ]; then
    local written
    written=$(grep -c '^[a-z]*setxattr[a-z]*$' log)
    [ "$written" -eq "$writes" ] ||
      fail "$round: $written values written, expected $writes (one per changed value)"
  fi
}

table "as the owner" no AS_ME
if [ -n "$SHIM" ]; then
  table "as the owner, *xattrat refused" yes AS_ME
fi
if [ ${#NOBODY[@]} -gt 0 ]; then
  table "as nobody" no AS_NOBODY "${NOBODY[@]}"
  [ -n "$SHIM" ] && table "as nobody, *xattrat refused" yes AS_NOBODY "${NOBODY[@]}"
else
  echo "NOTE: not root (or no setpriv), so the rounds as an owner who is not root" \
    "among files of another owner are left out"
fi

# ---- A file system without xattrs (ramfs) is asked once, not per entry;
# read-only is still reset through the mode.
if [ "$(id -u)" -eq 0 ] && mkdir ram && mount -t ramfs flagwipe-ram ram 2>/dev/null; then
  RAM="$WORK/ram"
  if setfattr -n "$KEY" -v 0x00 ram 2>/dev/null; then
    echo "NOTE: ramfs takes user xattrs here; the case of a file system without them is left out"
  else
    mkdir -p ram/S/sub
    touch ram/S/f{1..6} ram/S/sub/g{1..5}
    chmod 444 ram/S/f1 ram/S/f2 ram/S/f3 ram/S/sub/g1 ram/S/sub/g2
    rm -rf S && ln -s "$RAM/S" S
    if [ -n "$SHIM" ]; then
      run_binary "ramfs" no
      normalize <raw | grep -av '^+ ' >actual
      lines "${HEAD[@]}" " Found 11 files in 2 directories." \
        " Removed 5 attributes" "$RUNTIME" >expected
      cmp -s expected actual || { fail "ramfs: output differs"; cat -A actual; }
      reads=$(grep -c 'getxattr' log)
      [ "$reads" -le 2 ] || fail "ramfs: $reads xattr reads for 2 listings of 12 entries"
      ! grep -q 'setxattr' log || fail "ramfs: a value was written"
    else
      run_binary "ramfs" no
    fi
    have=$(stat -c %a ram/S/f1 ram/S/sub/g2 ram/S/f4 | tr '\n' ' ')
    [ "$have" = "644 644 644 " ] || fail "ramfs: modes after the run: $have"
  fi
else
  echo "NOTE: cannot mount a ramfs (needs root); the case of a file system without xattrs" \
    "is left out"
fi

# ---- A value that can no longer be read when the entry is reset (an I/O
# error, not "no value") is a failed reset, and nothing is written; an
# entry whose listing found no value is reset through its mode alone.
if [ -n "$SHIM" ]; then
  rm -rf S && mkdir S && touch S/valued S/plain
  setfattr -n "$KEY" -v '"0x22"' S/valued && chmod 444 S/plain
  rm -f log
  (exec env LD_PRELOAD="$SHIM" SHIM_LOG="$WORK/log" SHIM_EIO_PROC=1 timeout 60 setsid -w \
    "$WORK/flagwipe" S) >raw 2>stderr </dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "unreadable at the reset: exit status $status"
  lines "${HEAD[@]}" 'Error: failed to change "S/valued"' \
    " Found 2 files in 1 directory." " Removed 1 attribute" \
    "$ERRORS1" \
    "$RUNTIME" >expected
  normalize <raw | grep -av '^+ ' >actual
  same "unreadable at the reset: output" expected actual
  [ "$(getfattr --only-values -n "$KEY" S/valued 2>/dev/null)" = 0x22 ] ||
    fail "unreadable at the reset: the value was changed"
  [ "$(stat -c %a S/plain)" = 644 ] || fail "unreadable at the reset: S/plain not reset"
  ! grep -q 'setxattr' log || fail "unreadable at the reset: a value was written"
fi

finish "all stored-attribute cases passed"

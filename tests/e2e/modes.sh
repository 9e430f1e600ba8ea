#!/usr/bin/env bash
# The modes and stored values a reset leaves, for files and directories of
# every kind of mode, with and without a stored value, under four umasks;
# and the hard-link rule when acting on another user's file.
# Usage: bash modes.sh /path/to/flagwipe
set -u
set -f
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

if ! command -v setfattr >/dev/null || ! command -v getfattr >/dev/null; then
  echo "SKIP: setfattr/getfattr (package attr) missing"
  exit 77
fi
touch probe
if ! setfattr -n user.DOSATTRIB -v '"0x20"' probe 2>/dev/null; then
  echo "SKIP: no user extended attributes at $WORK"
  exit 77
fi

# value PATH: the stored value as text, or "none".
value() { getfattr --only-values -n user.DOSATTRIB "$1" 2>/dev/null || printf none; }

# Only an entry with no write bit at all is read-only, and only it gains
# write bits; never a read or execute bit. A directory and a set-id file gain
# the owner's write bit alone. A umask that masks the owner's write bit makes
# the reset of a read-only entry fail ("-"), with nothing changed.
# kind mode | mode after under umask 022 | 002 | 000 | 0200
TABLE="
f 644 644 644 644 644
f 755 755 755 755 755
f 464 464 464 464 464
f 444 644 664 666 -
f 555 755 775 777 -
f 400 600 600 600 -
f 0 200 200 200 -
f 111 311 311 311 -
f 4555 4755 4755 4755 -
f 2555 2755 2755 2755 -
d 755 755 755 755 755
d 555 755 755 755 -
d 1555 1755 1755 1755 -
d 111 311 311 311 -
d 0 200 200 200 -"
UMASKS=(022 002 000 0200)
VALUES=(none 0x20 0x22 0x21)

for column in 0 1 2 3; do
  mask=${UMASKS[$column]}
  rm -rf M && mkdir M
  # name -> expected mode, value, outcome (nothing, reset, refused)
  declare -A WANT_MODE=() WANT_VALUE=() OUTCOME=()
  while read -r kind mode a022 a002 a000 a0200; do
    [ -n "$kind" ] || continue
    after=($a022 $a002 $a000 $a0200)
    for stored in "${VALUES[@]}"; do
      name=$kind$mode-$stored
      if [ "$kind" = d ]; then mkdir "M/$name"; else echo "$name" >"M/$name"; fi
      [ "$stored" = none ] || setfattr -n user.DOSATTRIB -v "\"$stored\"" "M/$name"
      chmod "$mode" "M/$name"
      want=${after[$column]}
      if [ "$want" = - ]; then
        OUTCOME[$name]=refused WANT_MODE[$name]=$mode WANT_VALUE[$name]=$stored
      elif [ "$want" = "$mode" ] && [ "$stored" = none ]; then
        OUTCOME[$name]=nothing WANT_MODE[$name]=$mode WANT_VALUE[$name]=none
      else
        OUTCOME[$name]=reset WANT_MODE[$name]=$want WANT_VALUE[$name]=0x0
        [ "$stored" = none ] && WANT_VALUE[$name]=none
      fi
    done
  done <<<"$TABLE"

  # The expected output, in the directory's own listing order.
  expected=() files=0 removed=0 refused=0
  while IFS= read -r name; do
    case $name in .|..) continue ;; esac
    [ "${name:0:1}" = f ] && files=$((files + 1))
    case ${OUTCOME[$name]} in
      reset) removed=$((removed + 1)) ;;
      refused) refused=$((refused + 1)); expected+=("Error: failed to change \"M/$name\"") ;;
    esac
  done < <(ls -f M)
  expected+=("$(dirline M "$files")" " Found $files files in 1 directory.")
  [ "$removed" -gt 0 ] && expected+=(" Removed $removed attributes")
  [ "$refused" -gt 0 ] &&
    expected+=(" Found $refused errors. This may be due to active files or directories.")
  RUN_UMASK=$mask
  run_case "umask $mask" 0 M -- "${HEAD[@]}" "${expected[@]}" "$RUNTIME"
  for name in "${!OUTCOME[@]}"; do
    have=$(stat -c %a "M/$name")
    [ "$have" = "${WANT_MODE[$name]}" ] ||
      fail "umask $mask: $name has mode $have, expected ${WANT_MODE[$name]}"
    have=$(value "M/$name")
    [ "$have" = "${WANT_VALUE[$name]}" ] ||
      fail "umask $mask: $name has value $have, expected ${WANT_VALUE[$name]}"
  done
  unset WANT_MODE WANT_VALUE OUTCOME
done

# ---- Hard links. Acting on another user's file, a file with a second name
# is left as it is and reported: that name may lie outside the tree. One
# name only, or a file of the caller's own, is reset as usual.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$WORK"
  rm -rf H && mkdir H elsewhere
  for f in user1 user2 root2; do echo "$f" >"H/$f" && chmod 444 "H/$f"; done
  ln H/user2 elsewhere/user2 && ln H/root2 elsewhere/root2
  chown 65534:65534 H/user1 H/user2
  expected=()
  while IFS= read -r name; do
    [ "$name" = user2 ] && expected+=('Error: failed to change "H/user2"')
  done < <(ls -f H)
  RUN_UMASK=022
  run_case "hard links, as root" 0 H -- "${HEAD[@]}" "${expected[@]}" "$(dirline H 3)" \
    " Found 3 files in 1 directory." " Removed 2 attributes" "$ERRORS1" "$RUNTIME"
  for pair in H/user1=644 H/user2=444 elsewhere/user2=444 H/root2=644; do
    have=$(stat -c %a "${pair%=*}")
    [ "$have" = "${pair#*=}" ] || fail "hard links, as root: ${pair%=*} has mode $have"
  done

  # The owner on their own file with two names: reset.
  rm -rf O elsewhere/own && mkdir O && echo own >O/own && chmod 444 O/own
  ln O/own elsewhere/own && chown -R 65534:65534 O
  cp "$BIN" "$WORK/flagwipe" && chmod 755 "$WORK/flagwipe"
  RUN_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  BIN=$WORK/flagwipe run_case "hard links, as the owner" 0 O -- "${HEAD[@]}" "$(dirline O 1)" \
    " Found 1 file in 1 directory." " Removed 1 attribute" "$RUNTIME"
  RUN_AS=()
  have=$(stat -c %a O/own)
  [ "$have" = 644 ] || fail "hard links, as the owner: O/own has mode $have, expected 644"
else
  echo "NOTE: not root (or no setpriv): the hard-link cases are left out"
fi

finish "all mode cases passed"

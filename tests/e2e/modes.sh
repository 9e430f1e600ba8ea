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
# the reset of a read-only entry fail ("-"), with nothing changed. A file
# with an access ACL beyond the mode's three entries (made with setfacl, the
# last field) gains the owner's write bit alone: its group bits are the
# ACL's mask, and a group write bit would give write to every named entry.
# So does a file with capabilities (made with setcap, a last field starting
# "cap_"): a program others may write would run their code with them.
# kind mode | mode after under umask 022 | 002 | 000 | 0200 | ACL or caps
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
d 0 200 200 200 -
f 444 644 644 644 - u:65534:w,m:r
f 554 754 754 754 - u:65534:rwx,m:rx
f 440 640 640 640 - g:65534:r,m:r
f 555 755 755 755 - cap_setuid+ep
f 444 644 644 644 - cap_net_raw+p"
ACLS=yes
if ! command -v setfacl >/dev/null || ! setfacl -m u:65534:r probe 2>/dev/null; then
  echo "NOTE: no setfacl (package acl) or no ACLs at $WORK; the rows with an ACL are left out"
  ACLS=""
fi
CAPS=yes
if ! command -v setcap >/dev/null || ! setcap cap_net_raw+p probe 2>/dev/null; then
  echo "NOTE: no setcap (package libcap2-bin), not root, or no capabilities at $WORK;" \
    "the rows with capabilities are left out"
  CAPS=""
fi
UMASKS=(022 002 000 0200)
VALUES=(none 0x20 0x22 0x21)

for column in 0 1 2 3; do
  mask=${UMASKS[$column]}
  rm -rf M && mkdir M
  # name -> expected mode, value, outcome (nothing, reset, refused)
  declare -A WANT_MODE=() WANT_VALUE=() OUTCOME=()
  while read -r kind mode a022 a002 a000 a0200 acl; do
    [ -n "$kind" ] || continue
    case $acl in
      "") ;;
      cap_*) [ -n "$CAPS" ] || continue ;;
      *) [ -n "$ACLS" ] || continue ;;
    esac
    after=($a022 $a002 $a000 $a0200)
    for stored in "${VALUES[@]}"; do
      name=$kind$mode${acl:+-$(tr :, _. <<<"$acl")}-$stored
      if [ "$kind" = d ]; then mkdir "M/$name"; else echo "$name" >"M/$name"; fi
      [ "$stored" = none ] || setfattr -n user.DOSATTRIB -v "\"$stored\"" "M/$name"
      chmod "$mode" "M/$name"
      case $acl in
        "") ;;
        cap_*) setcap "$acl" "M/$name" || fail "cannot set the capabilities $acl on $name" ;;
        *) setfacl -m "$acl" "M/$name" || fail "cannot set the ACL $acl on $name" ;;
      esac
      [ "$(stat -c %a "M/$name")" = "$mode" ] || fail "$name: mode $(stat -c %a "M/$name") after setfacl"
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
    # An ACL keeps its named entry; its mask is the mode's group bits. A
    # file keeps its capabilities.
    case $name in
      *65534*) getfacl -cn "M/$name" 2>/dev/null | grep -q '^[a-z]*:65534:' ||
        fail "umask $mask: $name lost its ACL" ;;
      *cap_*) [ -n "$(getcap "M/$name")" ] || fail "umask $mask: $name lost its capabilities" ;;
    esac
  done
  unset WANT_MODE WANT_VALUE OUTCOME
done

# ---- Hard links. A file with a second name is left as it is and reported,
# since that name may lie outside the tree, whenever the caller could change
# files it does not own (root, or CAP_FOWNER), its own included, or does
# not own the file. Only an owner without that right gets its own file with
# two names reset; a file with one name is reset as usual.
# hardlinks NAME DIR FILE=OWNER:LINKS:MODE-AFTER...: builds DIR with the
# 0444 files (a second name in elsewhere/ when LINKS is 2), runs the binary
# (under $RUN_AS) and checks the output and the modes after.
hardlinks() {
  local name=$1 dir=$2
  shift 2
  rm -rf "$dir" && mkdir "$dir"
  local row file owner links after
  for row in "$@"; do
    IFS='=:' read -r file owner links after <<<"$row"
    echo "$file" >"$dir/$file" && chmod 444 "$dir/$file" && chown "$owner:$owner" "$dir/$file"
    [ "$links" = 2 ] && ln "$dir/$file" "elsewhere/$dir-$file"
  done
  chown 65534:65534 "$dir"
  local expected=() listed removed=0 refused=0
  while IFS= read -r listed; do
    for row in "$@"; do
      IFS='=:' read -r file owner links after <<<"$row"
      [ "$file" = "$listed" ] || continue
      if [ "$after" = 444 ]; then
        expected+=("Error: failed to change \"$dir/$file\"")
        refused=$((refused + 1))
      else
        removed=$((removed + 1))
      fi
    done
  done < <(ls -f "$dir")
  expected+=("$(dirline "$dir" $#)" " Found $# files in 1 directory.")
  local plural=s
  [ "$removed" -eq 1 ] && plural=""
  [ "$removed" -eq 0 ] || expected+=(" Removed $removed attribute$plural")
  plural=s
  [ "$refused" -eq 1 ] && plural=""
  [ "$refused" -eq 0 ] ||
    expected+=(" Found $refused error$plural. This may be due to active files or directories.")
  RUN_UMASK=022
  run_case "$name" 0 "$dir" -- "${HEAD[@]}" "${expected[@]}" "$RUNTIME"
  for row in "$@"; do
    IFS='=:' read -r file owner links after <<<"$row"
    modes "$name" "$dir/$file=$after"
    [ "$links" = 2 ] && modes "$name" "elsewhere/$dir-$file=$after"
  done
}

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$WORK"
  mkdir elsewhere
  cp "$BIN" "$WORK/flagwipe" && chmod 755 "$WORK/flagwipe"
  hardlinks "hard links, as root" H user1=65534:1:644 user2=65534:2:444 root1=0:1:644 \
    root2=0:2:444
  RUN_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  BIN=$WORK/flagwipe hardlinks "hard links, as the owner" O own1=65534:1:644 own2=65534:2:644
  RUN_AS+=(--inh-caps=+fowner --ambient-caps=+fowner)
  BIN=$WORK/flagwipe hardlinks "hard links, as the owner with CAP_FOWNER" F \
    own1=65534:1:644 own2=65534:2:444 root1=0:1:644
  RUN_AS=()
else
  echo "NOTE: not root (or no setpriv): the hard-link cases are left out"
fi

# ---- Set-group-ID bits. The kernel clears the bit on a change of mode by a
# caller who is neither in the entry's group nor holds CAP_FSETID over it.
# Such an entry is left as it is with its failure line, not counted as reset
# with the bit gone. setgid NAME DIR ENTRY=KIND:MODE:GROUP:AFTER...: builds
# DIR (owned by 65534, as are its entries), runs the binary under $RUN_AS
# at umask 022, and checks the output and the modes after; AFTER "-" is a
# failure with the mode kept, "!" a failure whatever the mode became.
setgid() {
  local name=$1 dir=$2
  shift 2
  rm -rf "$dir" && mkdir "$dir"
  local row entry kind mode group after
  for row in "$@"; do
    IFS='=:' read -r entry kind mode group after <<<"$row"
    if [ "$kind" = d ]; then mkdir "$dir/$entry"; else echo "$entry" >"$dir/$entry"; fi
    chown "65534:$group" "$dir/$entry" && chmod "$mode" "$dir/$entry"
  done
  chown 65534:65534 "$dir"
  local expected=() listed files=0 removed=0 refused=0
  while IFS= read -r listed; do
    for row in "$@"; do
      IFS='=:' read -r entry kind mode group after <<<"$row"
      [ "$entry" = "$listed" ] || continue
      [ "$kind" = f ] && files=$((files + 1))
      case $after in
        -|!) expected+=("Error: failed to change \"$dir/$entry\"") refused=$((refused + 1)) ;;
        *) removed=$((removed + 1)) ;;
      esac
    done
  done < <(ls -f "$dir")
  expected+=("$(dirline "$dir" "$files")" " Found $files files in 1 directory."
    " Removed $removed attributes"
    " Found $refused errors. This may be due to active files or directories.")
  RUN_UMASK=022
  run_case "$name" 0 "$dir" -- "${HEAD[@]}" "${expected[@]}" "$RUNTIME"
  for row in "$@"; do
    IFS='=:' read -r entry kind mode group after <<<"$row"
    case $after in
      -) modes "$name" "$dir/$entry=$mode" ;;
      !) ;;
      *) modes "$name" "$dir/$entry=$after" ;;
    esac
  done
}

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  RUN_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # Refused beforehand: the owner is not in group 0 and lacks CAP_FSETID.
  BIN=$WORK/flagwipe setgid "set-group-ID, an owner outside the group" G \
    file=f:2444:0:- dir=d:2555:0:- own=f:2444:65534:2644 plain=f:444:0:644 suid=f:4555:0:4755
  # Read back: root of a user namespace holds CAP_FSETID there, but not over
  # a group the namespace does not map, so the kernel drops the bit after
  # all. The failure is reported; the mode is what the kernel left.
  if "${RUN_AS[@]}" unshare --user --map-root-user true 2>/dev/null; then
    RUN_AS+=(unshare --user --map-root-user)
    BIN=$WORK/flagwipe setgid "set-group-ID, root of a user namespace" N \
      file=f:2444:0:! dir=d:2555:0:! own=f:2444:65534:2644 plain=f:444:0:644
  else
    echo "NOTE: no user namespaces for uid 65534: the read-back case is left out"
  fi
  RUN_AS=()
fi

finish "all mode cases passed"

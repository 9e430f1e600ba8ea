#!/usr/bin/env bash
# The walk as a user the permissions apply to: a directory that cannot be
# listed, one that can be read but not searched, and (when the tests run as
# root, which bypasses them) a file the user cannot change.
# Usage: bash permissions.sh /path/to/flagwipe
set -u
set -f

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

# Root passes every permission check, so the binary runs as nobody, on a
# copy it can reach, in a tree that nobody owns.
AS=()
if [ "$(id -u)" -eq 0 ]; then
  if ! command -v setpriv >/dev/null; then
    echo "SKIP: running as root and setpriv (util-linux) is missing; cannot drop privileges"
    exit 77
  fi
  AS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
chmod 755 "$WORK"
cp "$BIN" "$WORK/flagwipe" && chmod 755 "$WORK/flagwipe" || exit 1

mkdir -p S/open S/locked S/noexec/sub
touch S/open/ro S/locked/ro S/noexec/f
chmod 444 S/open/ro S/locked/ro S/noexec/f
[ ${#AS[@]} -gt 0 ] && chown -R 65534:65534 S
if [ ${#AS[@]} -gt 0 ]; then
  # Not the user's: the reset fails and is reported.
  touch S/rootro && chmod 444 S/rootro
fi
chmod 300 S/locked   # writable and searchable, not readable
chmod 644 S/noexec   # readable, not searchable

# Expected lines: subdirectories appear in the start directory's listing
# order; locked and noexec/sub cannot be listed and get no line.
expected=()
files=0
errors=()
if [ -e S/rootro ]; then
  expected+=('Error: failed to change "S/rootro"')
  files=1
  errors=("$ERRORS1")
fi
expected+=("$(dirline S "$files")")
while IFS= read -r name; do
  case $name in
    open | noexec) expected+=("$(dirline "S/$name" 1)") ;;
  esac
done < <(ls -f S)
expected+=(" Found $((files + 2)) files in 5 directories." " Removed 1 attribute"
           "${errors[@]}" "$RUNTIME")

RUN_AS=("${AS[@]}")
RUN_UMASK=022
BIN=$WORK/flagwipe run_case "S /S" 0 S /S -- "${HEAD[@]}" "${expected[@]}"

chmod 755 S/locked S/noexec
modes "S /S" S/open/ro=644 S/locked/ro=444 S/noexec/f=444
if [ -e S/rootro ]; then
  modes "S /S" S/rootro=444
else
  echo "NOTE: not root, so the case of a file owned by another user is left out"
fi

finish "all permission cases passed"

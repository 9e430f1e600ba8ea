# Helpers shared by the end-to-end scripts; sourced, never run on its own.

# This folder, absolute, for files the scripts build from after leaving it.
E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# begin BINARY [CLEANUP]: BIN is the binary under test, WORK a fresh folder,
# made the current directory and removed on exit, after the function
# CLEANUP (when named) has undone what the script set up beside it: mounts,
# processes. Folders left without permissions are opened up first; nothing
# is entered on another file system, a mount left behind included.
begin() {
  BIN=$(realpath "$1")
  WORK=$(realpath "$(mktemp -d)")
  E2E_CLEANUP=${2:-}
  trap e2e_remove_work EXIT
  cd "$WORK" || exit 1
}
e2e_remove_work() {
  cd / || return
  [ -z "$E2E_CLEANUP" ] || "$E2E_CLEANUP"
  find "$WORK" -xdev -type d ! -perm -u=rwx -exec chmod u+rwx {} \; 2>/dev/null
  rm -rf --one-file-system "$WORK"
}

# finish LINE: the end of a script: the count of failed checks and status 1,
# or LINE and status 0.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
  exit 0
}

# Each argument as one output line with CR LF.
lines() { [ $# -eq 0 ] || printf '%s\r\n' "$@"; }

# dirline PATH FILES: the directory line the tool prints, the path shortened
# with "..." the way the tool does when it does not fit (widths here are
# always 18 or more).
dirline() {
  local path=$1 tail
  if [ "$2" -eq 1 ]; then tail=" 1 file "; else tail=" $2 files"; fi
  local room=$((77 - ${#tail}))
  if [ "${#path}" -gt "$room" ]; then
    local t=$((room / 3))
    path="${path:0:t-3}...${path:${#path}-(2*t-1)}"
  fi
  printf '+ %-*s%s' "$room" "$path" "$tail"
}

# grouped N: N as the summary writes counts, a comma between groups of
# three digits.
grouped() { printf '%s' "$1" | sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta'; }

# The run time is the one varying value; every other byte is compared.
normalize() { sed -E 's/^ Runtime [0-9]+\.[0-9] seconds\.\r$/ Runtime # seconds.\r/'; }

# same NAME EXPECTED-FILE ACTUAL-FILE: byte comparison, with a dump of both
# on a difference.
same() {
  cmp -s "$2" "$3" && return
  fail "$1: bytes differ"
  echo "--- expected"; od -c "$2" | head -20
  echo "--- actual"; od -c "$3" | head -20
}

# repeat TEXT N: TEXT N times over.
repeat() { local out="" i; for ((i = 0; i < $2; i++)); do out+=$1; done; printf '%s' "$out"; }

# modes NAME [-C DIR] PATH=MODE...: octal permission bits, read from DIR so
# that paths past the system's limit can be reached.
modes() {
  local name=$1 dir=.
  shift
  if [ "$1" = -C ]; then dir=$2; shift 2; fi
  local pair have
  for pair in "$@"; do
    have=$(cd "$dir" && stat -c %a "${pair%=*}" 2>/dev/null || echo gone)
    [ "$have" = "${pair##*=}" ] || fail "$name: ${pair%=*} has mode $have, expected ${pair##*=}"
  done
}

# The texts the binary prints, kept once for these scripts and Wine's.
. "$E2E_LIB/expected.sh"

# run_case NAME STATUS WORD... -- LINE...: runs the binary with the WORDs as
# its arguments (under $RUN_AS when set), in $RUN_IN (reached from the current directory one name at
# a time, so that paths past the system's limit can be), under the umask
# $RUN_UMASK when it is set, without a controlling terminal (no title
# reaches whoever runs the tests) and with a time limit in case it blocks on
# something it opened. Compares the exit status with STATUS, every output
# byte but the run time with LINE..., and stderr with nothing.
RUN_IN=.
RUN_UMASK=
RUN_AS=()  # a command the binary runs under: setpriv, to drop root
run_case() {
  local name=$1 want=$2
  shift 2
  local args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    args+=("$1")
    shift
  done
  if [ $# -eq 0 ]; then
    fail "$name: no -- between the words and the lines"
    return
  fi
  shift
  lines "$@" >"$WORK/expected"
  (set -f && IFS=/ && for step in $RUN_IN; do cd "$step" || exit 99; done &&
    { [ -z "$RUN_UMASK" ] || umask "$RUN_UMASK"; } &&
    exec timeout 60 setsid -w "${RUN_AS[@]}" "$BIN" "${args[@]}") \
    >"$WORK/raw" 2>"$WORK/stderr" </dev/null
  local got=$?
  normalize <"$WORK/raw" >"$WORK/actual"
  [ "$got" -eq "$want" ] || fail "$name: exit status $got, expected $want"
  [ -s "$WORK/stderr" ] &&
    fail "$name: wrote to stderr: $(head -c 300 "$WORK/stderr" | od -c | head -5)"
  same "$name: output" "$WORK/expected" "$WORK/actual"
}

# Shared by the end-to-end scripts under Wine. Sourced with the arguments
# the script got: flagwipe.exe (or the test program in its place), the
# launcher, and the Linux flagwipe; the last two may be missing.
#
# Each script works in a fresh, short scratch directory (Wine cannot start
# from a current directory longer than 260 characters) and reports every
# failed check before it ends with status 1.
set -euo pipefail

EXE=$(realpath "$1")
LAUNCH=${2:+$(realpath "$2")}
LINUX_BINARY=${3:-}

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-/tmp/flagwipe-wine-$(id -u)}

WORK=$(mktemp -d /tmp/fw.XXXXXX)
trap 'chmod -R u+w "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
cd "$WORK"

# The texts the binary prints (BANNER, MUST, HELP and the rest), shared
# with the Linux end-to-end scripts.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib/expected.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
}

# The Windows spelling of a Unix path, through Wine's drive Z:.
winpath() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

# Runs flagwipe.exe with Unix words; its standard output goes through a pipe
# into $WORK/out, its status into $status.
run_words() {
  set +e
  wine "$EXE" "$@" </dev/null 2>"$WORK/err" | cat >"$WORK/out"
  status=${PIPESTATUS[0]}
  set -e
}

# Runs flagwipe.exe with exactly this command-line text, tool name included.
run_line() {
  set +e
  wine "$LAUNCH" "$(hex "$(winpath "$EXE")")" "$(hex "$1")" </dev/null 2>"$WORK/err" | cat >"$WORK/out"
  status=${PIPESTATUS[0]}
  set -e
}

# A path shortened to a width: a front piece, "..." (or "~" below width 18)
# and the last 2t-1 characters, t being a third of the width.
abbreviate() {
  local path=$1 width=$2 third
  if [ "${#path}" -le "$width" ]; then
    printf '%s' "$path"
    return
  fi
  third=$((width / 3))
  [ "$third" -ge 1 ] || third=1
  if [ "$third" -ge 6 ]; then
    printf '%s...' "${path:0:third-3}"
  else
    printf '%s~' "${path:0:third-1}"
  fi
  printf '%s' "${path: -(2 * third - 1)}"
}

# The directory line for a path and a file count: 79 characters.
dirline() {
  local tail width
  if [ "$2" -eq 1 ]; then tail=" 1 file "; else tail=" $2 files"; fi
  width=$((77 - ${#tail}))
  printf '+ %-*s%s' "$width" "$(abbreviate "$1" "$width")" "$tail"
}

# Checks the last run: its status, nothing on standard error, and standard
# output holding exactly the given lines, each ending in CR LF. The line
# RUNTIME stands for the run-time line, whose figure varies.
expect_run() {
  local name=$1 want_status=$2
  shift 2
  : >"$WORK/want"
  local line
  for line in "$@"; do printf '%s\r\n' "$line" >>"$WORK/want"; done
  sed -E 's/^ Runtime [0-9]+\.[0-9] seconds\.\r$/RUNTIME\r/' "$WORK/out" >"$WORK/got"
  if ! cmp -s "$WORK/want" "$WORK/got"; then
    fail "$name: standard output differs (want, then got):"
    cat -A "$WORK/want" >&2
    echo "---" >&2
    cat -A "$WORK/out" >&2
  fi
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, want $want_status"
  [ ! -s "$WORK/err" ] || fail "$name: standard error not empty: $(cat "$WORK/err")"
}

# Wine keeps read-only as "no write bit at all", and hidden (2) and system
# (4) in the user.DOSATTRIB attribute as hex text.
set_dosattrib() { setfattr -n user.DOSATTRIB -v "\"$2\"" "$1"; }

dosattrib() {
  getfattr --only-values -n user.DOSATTRIB "$1" 2>/dev/null || printf '0x0'
}

is_readonly() { [ $(($(stat -c '0%a' "$1") & 0222)) -eq 0 ]; }

# Checks what Windows would report for a path after a run: read-only,
# hidden and system as expected ("ro", "hidden", "system", "none").
expect_attrs() {
  local path=$1 want=$2 got="" word
  is_readonly "$path" && got+=" ro"
  word=$(dosattrib "$path")
  [ $((word & 2)) -ne 0 ] && got+=" hidden"
  [ $((word & 4)) -ne 0 ] && got+=" system"
  got=${got# }
  [ -n "$got" ] || got=none
  [ "$got" = "$want" ] || fail "attributes of ${path#"$WORK"/}: $got, want $want"
}

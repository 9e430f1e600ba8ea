# Helpers shared by the end-to-end scripts; sourced, never run on its own.

# This folder, absolute, for files the scripts build from after leaving it.
E2E_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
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

#!/usr/bin/env bash
# The same tree through the Linux build and through the Windows build: the
# same lines where the platforms agree, and no read-only entry left by
# either.
#
# They differ by design in two places, which are left out: the Linux build
# shows "\" as "/" (normalised here), and Wine reports the archive bit on
# every file, so the Windows count of removed attributes is higher. Wine
# also lists in sorted order and Linux in the directory's own order, so the
# directory lines are compared as sets, after checking that each build
# lists a directory only after its parent.
source "$(dirname "$0")/lib.sh"

if [ -z "$LINUX_BINARY" ] || [ ! -x "$LINUX_BINARY" ]; then
  echo "no Linux build at '${LINUX_BINARY}'; comparison skipped"
  exit 77
fi

# Fifteen directories, so that the directory list grows past its first
# eleven entries, with read-only files and directories among them.
make_tree() {
  local root=$1/tree
  mkdir -p "$root"/{Alpha/{One,Two/Three},Bravo,Charlie/{Four,Five,Six,Seven},Delta/Eight/Nine/Ten}
  touch "$root"/{a.txt,b.txt} "$root"/Alpha/{c,d,e} "$root"/Alpha/Two/Three/f.txt
  touch "$root"/Charlie/Six/g "$root"/Delta/Eight/Nine/Ten/{h,i,j}
  chmod a-w "$root"/a.txt "$root"/Alpha/d "$root"/Delta/Eight/Nine/Ten/j "$root"/Charlie/Six/g
  chmod a-w "$root"/Bravo "$root"/Charlie/Five "$root"/Delta/Eight/Nine
}

mkdir lin win
make_tree lin
make_tree win
(cd lin && "$LINUX_BINARY" tree /S </dev/null 2>"$WORK/lin.err" | cat >"$WORK/lin.out") ||
  fail "Linux build failed"
(cd win && wine "$EXE" tree /S </dev/null 2>"$WORK/win.err" | cat >"$WORK/win.out") ||
  fail "Windows build failed"
[ ! -s "$WORK/lin.err" ] || fail "Linux build wrote to standard error"
[ ! -s "$WORK/win.err" ] || fail "Windows build wrote to standard error"
tr '\\' '/' <"$WORK/win.out" >"$WORK/win.norm"

# Lines outside the directory lines, run time and removed count excluded.
others() { grep -v -E '^(\+ | Runtime | Removed )' "$1" || true; }
if ! cmp -s <(others "$WORK/lin.out") <(others "$WORK/win.norm"); then
  fail "summary and header lines differ:"
  diff <(others "$WORK/lin.out" | cat -A) <(others "$WORK/win.norm" | cat -A) >&2 || true
fi
if ! cmp -s <(grep '^+ ' "$WORK/lin.out" | sort) <(grep '^+ ' "$WORK/win.norm" | sort); then
  fail "directory lines differ:"
  diff <(grep '^+ ' "$WORK/lin.out" | sort) <(grep '^+ ' "$WORK/win.norm" | sort) >&2 || true
fi
[ "$(grep -c '^+ ' "$WORK/win.norm")" -eq 15 ] || fail "Windows build did not list 15 directories"
grep -q -x -F $' Found 10 files in 15 directories.\r' "$WORK/win.norm" || fail "Windows summary"

# Breadth first in both: a directory's line comes after its parent's.
for out in lin.out win.norm; do
  seen=""
  while IFS= read -r dir; do
    parent=${dir%/*}
    [ "$dir" = tree ] || [[ "$seen" == *"|$parent|"* ]] || fail "$out: $dir listed before $parent"
    seen+="|$dir|"
  done < <(grep '^+ ' "$WORK/$out" | cut -c3-70 | sed 's/ *$//')
done

for root in lin win; do
  while IFS= read -r path; do
    ! is_readonly "$path" || fail "$path is still read-only"
  done < <(find "$root"/tree)
done

finish

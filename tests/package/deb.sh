#!/usr/bin/env bash
# A built Debian package: its dependencies computed, no lintian error and,
# at pedantic level, no hardening tag, and its binary hardened; then, as
# root, installed on this machine, run on a small tree, and removed, leaving
# none of its files behind. Leaves alone a flagwipe package that was
# installed before it ran.
# Usage: bash deb.sh PACKAGE.deb [BUILD-DIR]
# BUILD-DIR, the package's build folder, shows the flags its binary was
# compiled with.
set -euo pipefail
deb=$(realpath "$1")
build_dir=${2:+$(realpath "$2")}
source_dir=$(realpath "$(dirname "$0")/../..")
. "$source_dir/tests/e2e/lib/common.sh"

# Computed, not written by hand: what the binary links.
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *"libc6 (>= "* ]] || fail "Depends not computed: $depends"
echo "${deb##*/}: Depends: $depends"

# Errors and any hardening tag, down to pedantic level, fail the step;
# the rest is shown.
lintian_status=0
lintian_out=$(lintian --fail-on error --display-info --pedantic "$deb" 2>&1) || lintian_status=$?
lintian_out=$(grep -v '^running with root privileges' <<<"$lintian_out" || true)
echo "lintian --display-info --pedantic: ${lintian_out:-no tag}"
[ "$lintian_status" -eq 0 ] || fail "lintian reports an error (status $lintian_status)"
grep -q ' hardening-' <<<"$lintian_out" && fail "lintian reports a hardening tag"

work=$(mktemp -d)
cleanup() {
  dpkg -r flagwipe >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/unpacked"
(cd "$work/unpacked" && bash "$source_dir/tests/package/hardening.sh" usr/bin/flagwipe ${build_dir:+"$build_dir"}) ||
  fail "the package's binary is not hardened"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing and removing the package needs root"
  exit "$((failures > 0))"
fi
if dpkg -s flagwipe 2>/dev/null | grep -q '^Status: install ok installed'; then
  echo "SKIPPED: a flagwipe package is installed already; the install test leaves it alone"
  exit "$((failures > 0))"
fi

trap cleanup EXIT
dpkg -i "$deb" >/dev/null
dpkg -L flagwipe | sort >"$work/files"

[ "$(command -v flagwipe)" = /usr/bin/flagwipe ] || fail "flagwipe not on PATH"
page=$(man -w flagwipe 2>/dev/null || true)
[ "$page" = /usr/share/man/man1/flagwipe.1.gz ] || fail "man -w flagwipe: '$page'"
zcat /usr/share/man/man1/flagwipe.1.gz | cmp -s - "$source_dir/flagwipe.1" ||
  fail "installed manual page differs from flagwipe.1"
MANWIDTH=80 man flagwipe 2>/dev/null | grep -q 'ATTRIBUTES ON LINUX' || fail "man flagwipe shows nothing"
for doc in copyright changelog.gz README.md LICENSE CHANGELOG.md docs/linux.md docs/samba.md \
  docs/windows.md docs/hacking.md; do
  [ -f "/usr/share/doc/flagwipe/$doc" ] || fail "no /usr/share/doc/flagwipe/$doc"
done

# A small tree: a read-only file and a read-only directory in it.
mkdir -p "$work/tree/sub"
touch "$work/tree/sub/file"
chmod 444 "$work/tree/sub/file"
chmod 555 "$work/tree/sub"
(cd "$work" && umask 022 && setsid -w flagwipe tree /S </dev/null >"$work/out" 2>&1) || fail "flagwipe exit status $?"
normalize <"$work/out" >"$work/got"
lines "${HEAD[@]}" \
  "$(dirline tree 0)" "$(dirline tree/sub 1)" \
  " Found 1 file in 2 directories." " Removed 2 attributes" "$RUNTIME" >"$work/want"
cmp -s "$work/want" "$work/got" || { fail "output differs:"; cat -A "$work/out"; }
[ "$(stat -c %a "$work/tree/sub")" = 755 ] || fail "tree/sub is $(stat -c %a "$work/tree/sub")"
[ "$(stat -c %a "$work/tree/sub/file")" = 644 ] || fail "tree/sub/file is $(stat -c %a "$work/tree/sub/file")"

dpkg -r flagwipe >/dev/null
dpkg -s flagwipe >/dev/null 2>&1 && fail "flagwipe still known to dpkg after dpkg -r"
while IFS= read -r path; do
  # Directories other packages share (/usr, /usr/bin) stay.
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    fail "left after dpkg -r: $path"
  fi
done <"$work/files"
[ -d /usr/share/doc/flagwipe ] && fail "left after dpkg -r: /usr/share/doc/flagwipe"

finish "${deb##*/}: installed, flagwipe on PATH, man flagwipe, a tree reset, removed without a trace"

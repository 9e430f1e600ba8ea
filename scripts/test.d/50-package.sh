#!/usr/bin/env bash
# What a user or packager gets: the manual page lint and its agreement with
# docs/linux.md, `cmake --install` of the Release build of 10-linux.sh into
# a scratch prefix and its hardening, and the Debian package built as a
# packager builds it, twice, which must give the same bytes; then checked
# with lintian, installed, run, and removed again. The install needs root
# and is skipped, saying so, without.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh cmake make g++ git binutils mandoc groff-base gzip dpkg-dev \
  file lintian man-db python3
[ -x build/flagwipe ] || { echo "no build/flagwipe: run 10-linux.sh first"; exit 1; }
bash tests/package/manpage.sh flagwipe.1
python3 tests/package/rules.py docs/linux.md flagwipe.1
bash tests/package/install.sh build
bash tests/package/hardening.sh build/flagwipe build

# Packages take their time stamps from the last commit. The second build
# is a fresh folder at the same path, as a packager's rebuild of the same
# source is: the build ID hashes the debug information, which names the
# folder, so the path is part of what must stay the same.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
kept=$(mktemp -d)
trap 'rm -rf "$kept"' EXIT
umask 022
bash tests/package/build_deb.sh build-deb
deb=$(cd build-deb/packages && echo *.deb)
cp "build-deb/packages/$deb" "$kept/"
bash tests/package/build_deb.sh build-deb
if ! cmp "$kept/$deb" "build-deb/packages/$deb"; then
  echo "FAIL: two builds of $deb differ"
  exit 1
fi
echo "$deb: built twice in a fresh build-deb: the same $(stat -c %s "$kept/$deb") bytes"

# Under another umask the files and their modes stay the same; only the
# modes CPack gives the members of the ar archive follow the umask.
(cd build-deb && umask 002 && cpack -G DEB >/dev/null 2>&1)
for part in ctrl fsys; do
  if ! cmp <(dpkg-deb "--$part-tarfile" "$kept/$deb") \
           <(dpkg-deb "--$part-tarfile" "build-deb/packages/$deb") >/dev/null; then
    echo "FAIL: $deb packed under umask 002: its $part part differs"
    exit 1
  fi
done
echo "$deb: packed under umask 002: the same control and data parts"
bash tests/package/deb.sh "$kept/$deb" build-deb

#!/usr/bin/env bash
# The Windows build: flagwipe.exe cross-built with MinGW-w64, then its unit
# tests, its platform tests and its end-to-end tests run under Wine; then
# the zip made of it, with the version resource and manifest of its exe,
# and the same zip from a second build.
set -euo pipefail
cd "$(dirname "$0")/../.."

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Wine's 32-bit half comes from the i386 architecture; the install that
# follows reads the package lists again.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
bash scripts/ensure-packages.sh cmake make googletest g++-mingw-w64-i686 wine wine32:i386 \
  attr util-linux unzip git

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DFLAGWIPE_WERROR=ON \
  >/dev/null
cmake --build build-win -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"

# A prefix outside the clone, kept between runs; a server that stays up for
# the whole step, started with its streams away from any pipe that a run
# waits on; and a first run that creates the prefix, whose notes on standard
# error would otherwise land in a test's output.
export WINEPREFIX="${FLAGWIPE_WINEPREFIX:-/tmp/flagwipe-wine-$(id -u)}"
export WINEDEBUG=-all
# The server needs the prefix's folder to exist; the first run fills it.
mkdir -p "$WINEPREFIX"
# A server already up for this prefix is used as it is.
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine build-win/flagwipe.exe /? </dev/null >/dev/null 2>&1

ctest --test-dir build-win --no-tests=error --output-on-failure -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}"

# The zip of the tested exe, its entries stamped with the last commit's
# time. A second build of the exe alone, in a fresh folder elsewhere, must
# give the same zip: the exe holds no path, no symbols and no time stamp.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
(cd build-win && cpack -G ZIP >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
zip=flagwipe-$version-win32.zip
bash tests/package/windows_zip.sh "build-win/packages/$zip" "$version" i686-w64-mingw32-windres \
  build-win/flagwipe.exe

rm -rf build-win-again
cmake -S . -B build-win-again -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DFLAGWIPE_TESTS=OFF \
  -DFLAGWIPE_WERROR=ON >/dev/null
cmake --build build-win-again -j "${FLAGWIPE_JOBS:-$(bash scripts/jobs.sh)}" >/dev/null
(cd build-win-again && cpack -G ZIP >/dev/null)
if ! cmp "build-win/packages/$zip" "build-win-again/packages/$zip"; then
  echo "FAIL: the zips of build-win and build-win-again differ"
  exit 1
fi
echo "$zip: built again in build-win-again: the same $(stat -c %s "build-win/packages/$zip") bytes"

#!/usr/bin/env bash
# Builds the Debian package the way a Debian packager's build does, in a
# fresh BUILD-DIR: the flags of `dpkg-buildflags` with every hardening
# feature on (CPPFLAGS joined to CXXFLAGS, as debhelper does, since CMake
# reads no CPPFLAGS), build type None so that those flags decide, then
# CPack. Leaves the package in BUILD-DIR/packages.
# Usage: bash build_deb.sh BUILD-DIR
set -euo pipefail
build=$1
source_dir=$(realpath "$(dirname "$0")/../..")
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
rm -rf "$build"
mkdir -p "$build"
build=$(realpath "$build")
log=$build/build.log
if ! { cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=None -DFLAGWIPE_TESTS=OFF \
         -DFLAGWIPE_WERROR=ON &&
       cmake --build "$build" -j "${FLAGWIPE_JOBS:-$(bash "$source_dir/scripts/jobs.sh")}" &&
       (cd "$build" && cpack -G DEB); } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

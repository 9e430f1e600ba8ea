#!/usr/bin/env bash
# What a user or packager gets from the Linux build of 10-linux.sh: the
# manual page lint, `cmake --install` into a scratch prefix, and the Debian
# package built, checked with lintian, installed, run, and removed again.
# The last part needs root and is skipped, saying so, without it.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/ensure-packages.sh cmake mandoc groff-base gzip dpkg-dev file lintian man-db
[ -x build/flagwipe ] || { echo "no build/flagwipe: run 10-linux.sh first"; exit 1; }
bash tests/package/manpage.sh flagwipe.1
bash tests/package/install.sh build
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: the Debian package test installs and removes a package, which needs root"
  exit 0
fi
bash tests/package/deb.sh build

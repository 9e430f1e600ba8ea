#!/usr/bin/env bash
# `cmake --install` of a build into a scratch prefix: exactly the program,
# its manual page and its documents, and the program runs from there.
# Usage: bash install.sh BUILD-DIR
set -euo pipefail
build=$1
. "$(dirname "$0")/../e2e/lib/common.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
got=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
want="./bin/flagwipe ./share/doc/flagwipe/CHANGELOG.md ./share/doc/flagwipe/LICENSE "
want+="./share/doc/flagwipe/README.md ./share/doc/flagwipe/docs/hacking.md "
want+="./share/doc/flagwipe/docs/linux.md ./share/doc/flagwipe/docs/samba.md "
want+="./share/doc/flagwipe/docs/windows.md ./share/man/man1/flagwipe.1 "
if [ "$got" != "$want" ]; then
  echo "FAIL: cmake --install gave: $got"
  echo "      expected:           $want"
  exit 1
fi
banner=$("$prefix/bin/flagwipe" --version)
[ "$banner" = "$BANNER"$'\r' ] || { echo "FAIL: installed --version: $banner"; exit 1; }
echo "cmake --install: bin/flagwipe, share/man/man1/flagwipe.1, share/doc/flagwipe/{README.md,LICENSE,CHANGELOG.md,docs/}"

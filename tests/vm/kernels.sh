#!/usr/bin/env bash
# The kernels the test machine boots, taken as the distribution ships them
# and unpacked into a folder of the build, never installed: for each series
# named (by default 6.1, Debian 12's own, and 6.12, its security and
# backports kernel), the newest amd64 image package apt knows of, fetched
# with apt-get download, unpacked with dpkg-deb -x and its module index
# made with depmod -b. A tree already unpacked is used again without the
# network.
# Usage: bash kernels.sh DIR [SERIES...]
# Prints "VERSION TREE" a line, TREE holding boot/vmlinuz-VERSION and
# lib/modules/VERSION; exits 77 when a series cannot be had here.
set -euo pipefail
dir=$1
shift
[ $# -gt 0 ] || set -- 6.1 6.12
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# package SERIES: the newest image package of the series apt could fetch.
# 6.1 is named 6.1.0-ABI-amd64, later series 6.12.N+debR-amd64; the
# unsigned package holds the same kernel as the signed one.
package() {
  local pattern="^linux-image-${1//./\\.}(\\.0-[0-9]+|\\.[0-9]+\\+deb[0-9]+)-amd64-unsigned\$" name
  for name in $(apt-cache search --names-only "$pattern" | cut -d' ' -f1 | sort -rV); do
    [ "$(apt-cache policy "$name" | awk '$1 == "Candidate:" { print $2 }')" = "(none)" ] ||
      { echo "$name"; return; }
  done
}

for series in "$@"; do
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$series[.-]*" | sort -V | tail -n 1)
  if [ -z "$tree" ] || [ ! -f "$tree/.unpacked" ]; then
    name=$(package "$series")
    if [ -z "$name" ]; then
      echo "no linux-image package of series $series in apt's lists (6.12 comes from" \
        "bookworm-security or bookworm-backports)" >&2
      exit 77
    fi
    tree=$dir/${name#linux-image-}
    rm -rf "$tree" "$dir/fetch"
    mkdir -p "$dir/fetch" "$tree"
    # Fetched as root into a folder apt's own user may not write: quietly.
    (cd "$dir/fetch" && apt-get download -qq "$name" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
    deb=$(find "$dir/fetch" -name '*.deb' | head -n 1)
    [ -n "$deb" ] || { echo "apt-get download $name fetched nothing" >&2; exit 1; }
    dpkg-deb -x "$deb" "$tree"
    rm -rf "$dir/fetch" "$tree/usr/share"
    touch "$tree/.unpacked"
  fi
  kernel=$(find "$tree/boot" -maxdepth 1 -name 'vmlinuz-*' | head -n 1)
  [ -n "$kernel" ] || { echo "no vmlinuz in $tree" >&2; exit 1; }
  version=${kernel##*/vmlinuz-}
  [ -f "$tree/lib/modules/$version/modules.dep" ] || depmod -b "$tree" "$version"
  echo "$version $tree"
done

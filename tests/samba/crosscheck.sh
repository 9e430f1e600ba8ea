#!/usr/bin/env bash
# Runs crosscheck.py with Debian's python3 and python3-samba, installing the
# package when it is missing. Where it cannot be had, says so and skips.
# Usage: bash crosscheck.sh /path/to/dosattrib_probe
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
probe=$(realpath "$1")
python=/usr/bin/python3
if ! bash "$here/../../scripts/ensure-packages.sh" python3-samba >&2; then
  echo "SKIP: python3-samba is not installed and could not be installed;" \
    "the stored values were NOT checked against Samba's parser"
  exit 77
fi
if ! "$python" -c 'from samba.dcerpc import xattr; from samba.ndr import ndr_unpack' 2>/dev/null; then
  echo "SKIP: $python cannot load Samba's xattr bindings;" \
    "the stored values were NOT checked against Samba's parser"
  exit 77
fi
exec "$python" "$here/crosscheck.py" "$probe"

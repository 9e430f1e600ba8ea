#!/usr/bin/env bash
# On FAT a reset acts only on the entry the listing examined. A preloaded
# shim swaps a read-only file for another read-only file, from outside the
# walked tree, right after the listing has read the first one's attributes
# and before its reset: the reset must refuse the file it now finds under
# the name, and leave both as they were; a file beside them is reset as
# usual. Needs a vfat volume (FLAGWIPE_FAT_VOLUME, where root may write),
# which the test machine mounts for its end-to-end scripts; SKIP elsewhere.
# Usage: bash fatswap.sh /path/to/flagwipe
set -u

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/expected.sh"
VOLUME=${FLAGWIPE_FAT_VOLUME:-}
if [ -z "$VOLUME" ] || [ "$(stat -f -c %T "$VOLUME" 2>/dev/null)" != msdos ]; then
  echo "SKIP: no vfat volume named by FLAGWIPE_FAT_VOLUME (the test machine gives one)"
  exit 77
fi
if ! command -v cc >/dev/null; then
  echo "SKIP: no C compiler for the shim"
  exit 77
fi
T=$VOLUME/fatswap
cleanup() { rm -rf "$T"; }
begin "$1" cleanup

cat >shim.c <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/msdos_fs.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "shim.h"

/* After the first read of SHIM_VICTIM's FAT attributes, moves it to
   SHIM_HELD and SHIM_DECOY to its name. */
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  const int result = NEXT(ioctl)(fd, request, arg);
  static int swapped;
  const char* victim = getenv("SHIM_VICTIM");
  if (!swapped && request == FAT_IOCTL_GET_ATTRIBUTES && victim != NULL) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, sizeof path - 1);
    if (size > 0) {
      path[size] = '\0';
      if (strcmp(path, victim) == 0) {
        swapped = 1;
        if (rename(victim, getenv("SHIM_HELD")) == 0) rename(getenv("SHIM_DECOY"), victim);
      }
    }
  }
  return result;
}
SHIM
cc -shared -fPIC -I "$E2E_LIB" -o shim.so shim.c -ldl || { fail "could not build the shim"; finish ""; }

rm -rf "$T"
mkdir -p "$T/S"
echo listed >"$T/S/victim"
echo decoy >"$T/decoy"
echo beside >"$T/S/beside"
# On vfat a mode without write bits is the read-only attribute.
chmod a-w "$T/S/victim" "$T/decoy" "$T/S/beside"

(cd "$T" && SHIM_VICTIM="$T/S/victim" SHIM_HELD="$T/held" SHIM_DECOY="$T/decoy" \
  LD_PRELOAD="$WORK/shim.so" "$BIN" S /S) >out 2>&1 </dev/null

writable() { [ -n "$(find "$1" -perm /222)" ]; }
if [ ! -e "$T/held" ] || [ "$(cat "$T/S/victim" 2>/dev/null)" != decoy ]; then
  fail "the shim never swapped the file: $(ls "$T" "$T/S" | tr '\n' ' ')"
else
  writable "$T/S/victim" && fail "the file swapped in after the listing was reset"
  writable "$T/held" && fail "the file listed, moved away before its reset, was reset"
  grep -aq '^Error: failed to change "S/victim"'$'\r''$' out ||
    fail "no failure line for the swapped name: $(od -c out | head -20)"
fi
writable "$T/S/beside" || fail "the file beside them was not reset"
grep -aq '^ Found 2 files in 1 directory' out || fail "the summary: $(tail -c 300 out | od -c | tail -8)"

finish "the swapped FAT entry was left alone"

#!/usr/bin/env bash
# Root walks a tree that an unprivileged user writes into while it runs,
# with fs.protected_hardlinks set to 0 (common on servers), so that the user
# may link files it may neither read nor write. In a tight loop the user
# (uid 65534):
# - swaps its own 0555, 04555 and 0444 files f with hard links to a
#   root-owned 0660 file outside the tree, and renames entries all the time;
# - turns its own 0444 file u into a second name of another user's 0444
#   file outside the tree, then unlinks that name and makes its own again,
#   and links and unlinks that file as w over and over, so that a reset may
#   open the other user's file and find one link left.
# Whatever the timing, root's run must leave both files' modes, owners,
# contents and stored values as they were: a reset acts only on the inode
# the listing examined, and counts the links it saw there. A preloaded shim
# counts the resets whose entry had been swapped between the listing and
# the reset. Rounds run once as the system allows and once with the newer
# calls (fchmodat2, the *xattrat calls, openat2) refused. The setting is
# restored on exit.
# Usage: bash linkrace.sh /path/to/flagwipe
set -u
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP: needs root and setpriv (util-linux) to race an unprivileged user against root"
  exit 77
fi
HARDLINKS=$(cat /proc/sys/fs/protected_hardlinks 2>/dev/null || true)
if [ -z "$HARDLINKS" ]; then
  echo "SKIP: fs.protected_hardlinks cannot be read here"
  exit 77
fi
CC=$(command -v cc || command -v gcc || true)
if [ -z "$CC" ]; then
  echo "SKIP: no C compiler for the attacker and the shim"
  exit 77
fi
ATTACKER=""
cleanup() {
  [ -n "$ATTACKER" ] && kill "$ATTACKER" 2>/dev/null && wait "$ATTACKER" 2>/dev/null
  echo "$HARDLINKS" >/proc/sys/fs/protected_hardlinks
}
begin "$1" cleanup
# Stopped from outside (a test timeout), it still restores the setting.
trap 'exit 1' INT TERM HUP
if ! echo 0 >/proc/sys/fs/protected_hardlinks 2>/dev/null; then
  echo "SKIP: cannot set fs.protected_hardlinks to 0 here"
  exit 77
fi
chmod 755 "$WORK"

# ---- The attacker: in each folder D/k it swaps fN with fN.x (a hard link
# to the sentinel) by RENAME_EXCHANGE, makes uN (its own file) and wN (no
# file) a second name of the victim and unlinks them again, and renames
# D/k's g file back and forth, until killed.
cat >attack.c <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  const int dirs = atoi(argv[1]), files = atoi(argv[2]);
  char a[256], b[256];
  for (unsigned long n = 0;; ++n) {
    const int d = (int)(n % (unsigned)dirs), f = (int)(n / (unsigned)dirs % (unsigned)files);
    snprintf(a, sizeof a, "A/d%d/f%d", d, f);
    snprintf(b, sizeof b, "A/d%d/f%d.x", d, f);
    renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
    snprintf(a, sizeof a, "A/d%d/u%d", d, f);
    snprintf(b, sizeof b, "A/d%d/u%d.x", d, f);
    if (link("OUT/victim", b) == 0 && rename(b, a) == 0) unlink(a);
    const int fd = open(a, O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd >= 0) close(fd);
    snprintf(a, sizeof a, "A/d%d/w%d", d, f);
    for (int i = 0; i < 4; ++i) {
      if (link("OUT/victim", a) == 0) unlink(a);
    }
    if (n % 8 == 0) {
      snprintf(a, sizeof a, "A/d%d/g", d);
      snprintf(b, sizeof b, "A/d%d/g.r", d);
      if (rename(a, b) != 0) rename(b, a);
    }
  }
}
EOF
# ---- The shim in root's run: notes the inode each listed name had (the
# statx of the listing's O_PATH descriptor of it, the one that asks for the
# inode number) and compares it with what the reset's descriptor of that
# name reaches (openat or openat2 with O_PATH, then fstat); counts resets
# and swapped ones.
# With SHIM_OLD set it refuses the newer calls as an older kernel does.
cat >shim.c <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "shim.h"
static char last_name[256], open_name[256];
static unsigned long long last_ino;
static int reset_fd = -1, open_fd = -1;
static long resets, swapped;
static void note_listed(const char* name, unsigned long long ino) {
  if (strlen(name) >= sizeof last_name) return;
  strcpy(last_name, name);
  last_ino = ino;
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
  const int got = NEXT(statx)(dirfd, path, flags, mask, out);
  if (got != 0) return got;
  if (path[0] != '\0') {
    note_listed(path, out->stx_ino);
  } else if ((flags & AT_EMPTY_PATH) && (mask & STATX_INO) && dirfd == open_fd) {
    /* The listing's own descriptor, not a reset's. */
    note_listed(open_name, out->stx_ino);
    if (reset_fd == dirfd) reset_fd = -1;
  }
  return got;
}
static int note_open(int fd, const char* path, int flags) {
  if (fd < 0 || !(flags & O_PATH) || strlen(path) >= sizeof open_name) return fd;
  if (strcmp(path, last_name) == 0) reset_fd = fd;
  open_fd = fd;
  strcpy(open_name, path);
  return fd;
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = va_arg(ap, mode_t);
  va_end(ap);
  return note_open(NEXT(openat)(dirfd, path, flags, mode), path, flags);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = va_arg(ap, mode_t);
  va_end(ap);
  return note_open(NEXT(openat64)(dirfd, path, flags, mode), path, flags);
}
int fstat(int fd, struct stat* out) {
  const int got = NEXT(fstat)(fd, out);
  if (got == 0 && fd == reset_fd) {
    ++resets;
    if (out->st_ino != last_ino) ++swapped;
    reset_fd = -1;
  }
  return got;
}
long syscall(long number, ...) {
  SYSCALL_ARGS(number, a);
  /* fchmodat2, setxattrat, getxattrat, openat2 */
  if (getenv("SHIM_OLD") && (number == 452 || number == 463 || number == 464 || number == 437)) {
    errno = ENOSYS;
    return -1;
  }
  const long got = NEXT(syscall)(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == 437) note_open((int)got, (const char*)a[1], (int)((struct open_how*)a[2])->flags);
  return got;
}
__attribute__((destructor)) static void report(void) {
  const char* log = getenv("SHIM_LOG");
  if (log == NULL) return;
  /* timeout and setsid load the shim too: every process adds its line. */
  FILE* out = fopen(log, "a");
  if (out == NULL) return;
  fprintf(out, "%ld %ld\n", resets, swapped);
  fclose(out);
}
EOF
if ! "$CC" -O2 -o attack attack.c || ! "$CC" -O2 -shared -fPIC -I "$E2E_LIB" -o shim.so shim.c -ldl; then
  echo "FAIL: could not build the attacker or the shim"
  exit 1
fi
chmod 755 attack shim.so

XATTRS=yes
touch probe
if ! command -v setfattr >/dev/null || ! setfattr -n user.DOSATTRIB -v '"0x22"' probe 2>/dev/null
then
  echo "NOTE: no user extended attributes here (or no attr package); stored values left out"
  XATTRS=""
fi

# ---- The sentinel: root's, group 65534, 0660, with a stored value that
# carries none of the four bits (so no reset of its own would write it).
# The victim: another user's (65533) read-only file, read-only and archive
# by its stored value too, which the attacker may link but not change.
mkdir -m 755 OUT
echo "root's file" >OUT/sentinel
chown 0:65534 OUT/sentinel && chmod 0660 OUT/sentinel
[ -n "$XATTRS" ] && setfattr -n user.DOSATTRIB -v '"0x80"' OUT/sentinel
echo "another user's file" >OUT/victim
# outside_files: both as they were before any round.
outside_files() {
  chmod 0660 OUT/sentinel && chmod 0444 OUT/victim
  [ -z "$XATTRS" ] || setfattr -n user.DOSATTRIB -v '"0x80"' OUT/sentinel
  [ -z "$XATTRS" ] || setfattr -n user.DOSATTRIB -v '"0x21"' OUT/victim
}
chown 65533:65533 OUT/victim && outside_files
sentinel_state() {
  local file
  for file in OUT/sentinel OUT/victim; do
    stat -c '%n %a %u %g %s' "$file"
    sha256sum <"$file"
    [ -z "$XATTRS" ] || getfattr --absolute-names -d -e hex "$file"
  done
}
SENTINEL=$(sentinel_state)

DIRS=40
FILES=6
MODES=(0555 04555 0444)
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# round KIND: a fresh tree, the attacker started, root's walk under umask
# 000 (the widest a reset could give), the attacker stopped.
round() {
  # Root removes the last tree whatever its modes; a chmod over it would
  # change whatever the attacker left linked there.
  rm -rf A && mkdir A && chown 65534:65534 A
  as_user bash -c '
    for ((d = 0; d < '"$DIRS"'; d++)); do
      mkdir "A/d$d" && echo g >"A/d$d/g"
      for ((f = 0; f < '"$FILES"'; f++)); do
        echo "payload" >"A/d$d/f$f" && ln OUT/sentinel "A/d$d/f$f.x" || exit 1
        echo "payload" >"A/d$d/u$f" && chmod 0444 "A/d$d/u$f" || exit 1
      done
    done' || { fail "could not build the tree as the user"; return; }
  local d f
  for ((d = 0; d < DIRS; d++)); do
    for ((f = 0; f < FILES; f++)); do
      [ -z "$XATTRS" ] || setfattr -n user.DOSATTRIB -v '"0x22"' "A/d$d/f$f"
      chmod "${MODES[$(((d + f) % 3))]}" "A/d$d/f$f"
    done
  done
  # setpriv execs the attacker, so $! is the attacker itself.
  setpriv --reuid=65534 --regid=65534 --clear-groups ./attack "$DIRS" "$FILES" &
  ATTACKER=$!
  rm -f shim.log
  local shim_env=(SHIM_LOG="$WORK/shim.log")
  [ "$1" = old ] && shim_env+=(SHIM_OLD=1)
  (umask 000 && exec env LD_PRELOAD="$WORK/shim.so" "${shim_env[@]}" \
    timeout 60 setsid -w "$BIN" A /S) >out 2>err </dev/null
  local status=$?
  kill "$ATTACKER" && wait "$ATTACKER" 2>/dev/null
  ATTACKER=""
  [ "$status" -eq 0 ] || fail "round $rounds ($1): exit status $status: $(head -c 200 err)"
  [ -s err ] && fail "round $rounds ($1): wrote to stderr: $(head -c 200 err)"
  grep -aq '^ Runtime [0-9.]* seconds\.'$'\r''$' out || fail "round $rounds ($1): no run time line"
  local now
  now=$(sentinel_state)
  if [ "$now" != "$SENTINEL" ]; then
    fail "round $rounds ($1): a file outside the tree changed:" \
      "$(diff <(echo "$SENTINEL") <(echo "$now") | grep '^[<>]' | head -6)"
    [ "$(grep sentinel <<<"$now")" = "$(grep sentinel <<<"$SENTINEL")" ] ||
      lost_sentinel=$((lost_sentinel + 1))
    [ "$(grep -A3 victim <<<"$now")" = "$(grep -A3 victim <<<"$SENTINEL")" ] ||
      lost_victim=$((lost_victim + 1))
    # Set back, so that each later round is counted on its own.
    outside_files
    [ "$(sentinel_state)" = "$SENTINEL" ] || { fail "cannot set the files back"; exit 1; }
  fi
  local r s
  read -r r s < <(awk '{r += $1; s += $2} END {print r + 0, s + 0}' shim.log)
  [ "$r" -gt 0 ] || fail "round $rounds ($1): the shim saw no reset"
  resets=$((resets + r))
  swapped=$((swapped + s))
}

# FLAGWIPE_LINKRACE_ROUNDS: the rounds at least (8 by default); more run
# until 6 seconds have passed and a swap has landed in the window the test
# is about, 5 times as many at most.
least=${FLAGWIPE_LINKRACE_ROUNDS:-8}
# One round of each kind at least: the calls the system has, and the older.
[ "$least" -ge 2 ] 2>/dev/null || least=2
rounds=0 resets=0 swapped=0 lost_sentinel=0 lost_victim=0
begin=$(date +%s%N)
while [ "$rounds" -lt $((least * 5)) ]; do
  [ "$rounds" -ge "$least" ] && [ $((($(date +%s%N) - begin) / 1000000)) -ge 6000 ] &&
    [ "$swapped" -gt 0 ] && break
  rounds=$((rounds + 1))
  if [ $((rounds % 2)) -eq 0 ]; then round old; else round native; fi
done
took=$((($(date +%s%N) - begin) / 1000000))
echo "link race: $rounds rounds (native and with the newer calls refused) in $took ms," \
  "$resets resets, $swapped of them on an entry swapped between the listing and the reset;" \
  "rounds that changed the sentinel: $lost_sentinel, the victim: $lost_victim"
[ "$swapped" -gt 0 ] || fail "in $rounds rounds no swap fell between a listing and its reset"

finish "all link race rounds passed"

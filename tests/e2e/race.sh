#!/usr/bin/env bash
# A tree that changes while the binary walks it (/S): another process
# deletes and creates files and renames directories all the time, and at
# random moments swaps directories for links to look-alike folders outside
# the tree. swap.sh holds the walk still for one swap; here nothing waits,
# and rounds are repeated for a few seconds so that the swaps land all over
# the walk. After every round: status 0, whole CR LF lines, nothing listed
# through a link, nothing outside the tree changed (modes, times, stored DOS
# attributes, contents) and no surviving file's contents or times changed
# (ctime aside: a reset changes mode and xattrs). Each swap is counted by
# where it landed; at least one must land between the listing of the
# directory's parent and its own turn. Usage: bash race.sh /path/to/flagwipe
set -u
# join and sort must agree on one byte order.
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

CC=$(command -v cc || command -v gcc || command -v g++ || true)
if [ -z "$CC" ]; then
  echo "SKIP: no C compiler to build the process that changes the tree"
  exit 77
fi

# ---- The process that changes the tree. It starts the binary itself, so
# that each swap's moment counts from the binary's start, and changes the
# tree until the binary has ended. Swapping folder k renames S/top/ak to
# S/top/ak.real and puts a link to OUTSIDE/ak in its place. With MODE
# "stepwise" the binary finds openat2 refused, as on an older kernel, and
# opens folders one component at a time. Prints the status, the run time in
# microseconds and the number of other changes, then a line "k moment" per
# swap (moment -1: the walk ended first).
cat >mutate.c <<'EOF'
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define DIRS 20
#define DELS 10
#define SWAPS 16

static long long Micros(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

/* openat2 fails with ENOSYS from here on, in this process and the binary. */
static int RefuseOpenat2(void) {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {sizeof code / sizeof code[0], code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return -1;
  return syscall(SYS_openat2, AT_FDCWD, ".", NULL, 0) == -1 && errno == ENOSYS ? 0 : -1;
}

/* mutate OUT ERR OUTSIDE SWAPS MODE BIN ARG...: SWAPS is "k@moment,..." in
   microseconds, or "-" for a run in which nothing changes; MODE is
   "openat2" or "stepwise". */
int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const int stepwise = strcmp(argv[5], "stepwise") == 0;
  const char* outside = argv[3];
  const int quiet = argv[4][0] == '-';
  int folder[SWAPS];
  long long at[SWAPS], done[SWAPS];
  int swaps = 0;
  for (const char* p = argv[4]; !quiet && swaps < SWAPS && *p != '\0';) {
    int used = 0;
    if (sscanf(p, "%d@%lld%n", &folder[swaps], &at[swaps], &used) != 2) return 2;
    done[swaps++] = -1;
    p += used;
    if (*p == ',') ++p;
  }
  srand((unsigned)(getpid() ^ Micros()));
  const long long start = Micros();
  const pid_t pid = fork();
  if (pid == 0) {
    /* No controlling terminal: titles stay off whoever runs the tests. */
    setsid();
    if (stepwise && RefuseOpenat2() != 0) _exit(125);
    if (dup2(open("/dev/null", O_RDONLY), 0) < 0 ||
        dup2(open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644), 1) < 0 ||
        dup2(open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644), 2) < 0)
      _exit(126);
    execv(argv[6], argv + 6);
    _exit(127);
  }
  int renamed[DIRS] = {0};
  long changes = 0, created = 0;
  int status = 0;
  char from[4096], to[4096];
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (quiet) {
      usleep(100);
      continue;
    }
    const long long now = Micros() - start;
    for (int i = 0; i < swaps; ++i) {
      if (done[i] >= 0 || now < at[i]) continue;
      snprintf(from, sizeof from, "S/top/a%03d", folder[i]);
      snprintf(to, sizeof to, "S/top/a%03d.real", folder[i]);
      if (rename(from, to) != 0) return 3;
      snprintf(to, sizeof to, "%s/a%03d", outside, folder[i]);
      if (symlink(to, from) != 0) return 3;
      done[i] = now;
    }
    const int dir = rand() % DIRS;
    snprintf(from, sizeof from, "S/c%02d%s", dir, renamed[dir] ? ".r" : "");
    switch (rand() % 3) {
      case 0:
        snprintf(to, sizeof to, "S/c%02d%s", dir, renamed[dir] ? "" : ".r");
        if (rename(from, to) == 0) renamed[dir] = !renamed[dir], ++changes;
        break;
      case 1:
        snprintf(to, sizeof to, "%s/del%d", from, rand() % DELS);
        if (unlink(to) == 0) ++changes;
        break;
      default: {
        snprintf(to, sizeof to, "%s/new%ld", from, created++);
        const int fd = open(to, O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd >= 0) {
          if (write(fd, "new\n", 4) == 4) ++changes;
          close(fd);
        }
      }
    }
    usleep(50);
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%d %lld %ld\n", code, Micros() - start, changes);
  for (int i = 0; i < swaps; ++i) printf("%d %lld\n", folder[i], done[i]);
  return 0;
}
EOF
if ! "$CC" -O2 -x c -o mutate mutate.c; then
  echo "FAIL: could not build the process that changes the tree"
  exit 1
fi

# ---- The tree, built once and copied afresh for each round with its modes
# and times: S/c00..c19, each with 10 read-only files and 10 to delete, and
# S/top with a000..a199, each with 2 read-only files and a read-only v/
# holding one.
mkdir -p T/top
(cd T && mkdir c{00..19} && for d in c*; do
  for i in {0..9}; do echo "$d f$i" >"$d/f$i" && echo "$d del$i" >"$d/del$i"; done
done && chmod 444 c*/f*) || exit 1
(cd T/top && mkdir a{000..199} a{000..199}/v && for d in a*; do
  echo "$d g1" >"$d/g1" && echo "$d g2" >"$d/g2" && echo "$d v" >"$d/v/w"
done && chmod 444 a*/g* a*/v/w && chmod 555 a*/v) || exit 1

# ---- The sentinel outside the tree: a look-alike of every folder a link
# may stand for, read-only, with stored DOS attributes of hidden+archive.
# Its folders hold one file and an empty v/, where the tree's hold two and
# one: a line listed through a link shows.
mkdir OUT
(cd OUT && mkdir a{000..199} a{000..199}/v && for d in a*; do echo "out $d" >"$d/g1"; done) ||
  exit 1
XATTRS=yes
if ! command -v setfattr >/dev/null || ! command -v getfattr >/dev/null; then
  echo "NOTE: setfattr/getfattr (package attr) missing; stored attributes are not checked"
  XATTRS=""
elif ! find OUT -exec setfattr -n user.DOSATTRIB -v '"0x22"' {} + 2>/dev/null; then
  echo "NOTE: no user extended attributes here; stored attributes are not checked"
  XATTRS=""
fi
find OUT -type f -exec chmod 444 {} + && find OUT -type d -exec chmod 555 {} +
# The tree's entries carry the same stored attributes, so that resets write
# them all through the walk, links swapped in or not; without them only the
# 1,000 read-only entries are reset.
RESETS=1,000
if [ -n "$XATTRS" ]; then
  find T -mindepth 1 -exec setfattr -n user.DOSATTRIB -v '"0x22"' {} + || exit 1
  RESETS=1,421
fi

# The sentinel's state: modes of all, times of files (a folder's access time
# moves whenever anything lists it, this script included), stored
# attributes. Contents are read once at the end, after the last look at the
# times.
sentinel_state() {
  find OUT -printf '%m %y %p\n' | sort
  find OUT -type f -printf '%p %s %T@ %A@\n' | sort
  [ -z "$XATTRS" ] || getfattr -R -d -e hex OUT 2>&1
}
sentinel_contents() { find OUT -type f -exec sha256sum {} + | sort -k2,2; }
SENTINEL_CONTENTS=$(sentinel_contents)
SENTINEL=$(sentinel_state)

# Surviving files are known by inode and name, since folders move.
# Contents are read before the times are taken and after they are compared:
# reading can move the access time, and that must not be blamed on the walk.
# by_inode TIMES CONTENTS: "inode/name hash size mtime atime" per file.
contents() { find S -type f -exec sha256sum {} + | sort -k2,2; }
times() { find S -type f -printf '%p %i/%f %s %T@ %A@\n' | sort -k1,1; }
by_inode() { join -1 2 -2 1 "$2" "$1" | awk '{print $3, $2, $4, $5, $6}' | sort -k1,1; }

# round SWAPS MODE: one walk of a fresh copy; leaves the binary's output in
# out and the mutator's report in $RESULT.
round() {
  chmod -R u+rwX S 2>/dev/null
  rm -rf S && cp -a T S || exit 1
  contents >contents.before
  times >times.before
  RESULT=$(./mutate out err "$WORK/OUT" "$1" "$2" "$BIN" S /S)
  times >times.after
  contents >contents.after
}

# check_round NAME: what must hold after any round.
check_round() {
  local name=$1 code
  code=${RESULT%% *}
  [ "$code" = 0 ] || fail "$name: exit status $code: $(head -c 300 err)"
  [ -s err ] && fail "$name: wrote to stderr: $(head -c 300 err)"
  local total crlf
  total=$(wc -l <out)
  crlf=$(grep -c $'\r$' out)
  [ "$total" -gt 0 ] && [ "$total" -eq "$crlf" ] && tail -c 2 out | cmp -s - <(printf '\r\n') ||
    fail "$name: output is not whole CR LF lines"
  grep -aq '^ Runtime [0-9.]* seconds\.'$'\r''$' out || fail "$name: no run time line"
  local foreign
  foreign=$(grep -a '^+ S/top/' out | grep -av ' 2 files'$'\r$' |
    grep -av '/v  *1 file '$'\r$' | head -3)
  [ -z "$foreign" ] || fail "$name: listed through a link: $foreign"
  local now
  now=$(sentinel_state)
  [ "$now" = "$SENTINEL" ] ||
    fail "$name: the sentinel outside the tree changed:" \
      "$(diff <(echo "$SENTINEL") <(echo "$now") | head -6)"
  local changed
  changed=$(join <(by_inode times.before contents.before) <(by_inode times.after contents.after) |
    awk '$2 != $6 || $3 != $7 || $4 != $8 || $5 != $9 {print; n++} n == 3 {exit}')
  [ -z "$changed" ] || fail "$name: a surviving file changed (contents/size/mtime/atime): $changed"
}

# ---- Calibration: a round with no changes gives the walk's length and
# proves the checks pass on a quiet tree. Half the rounds refuse openat2
# when the system lets a process filter its own calls.
MODES=(openat2 stepwise)
round - stepwise
if [ "${RESULT%% *}" = 125 ]; then
  echo "NOTE: cannot refuse openat2 here (seccomp); every round uses it"
  MODES=(openat2)
fi
round - openat2
check_round "quiet round"
[ "$(grep -ac '^+ S/top/' out)" -eq 400 ] ||
  fail "quiet round: $(grep -ac '^+ S/top/' out) folders below top listed, expected 400"
grep -aq "^ Removed $RESETS attributes"$'\r$' out ||
  fail "quiet round: not every entry was reset: $(grep -a '^ Removed' out)"
if [ -n "$XATTRS" ] && getfattr -R -d S 2>/dev/null | grep -q '^user.DOSATTRIB="0x22"'; then
  fail "quiet round: stored attributes were left in the tree"
fi
read -r _ WALK_US _ <<<"$RESULT"

# ---- The rounds, for about four seconds (at least 6, at most 60), each
# swapping 8 folders at random moments of the walk's length. Where a swap
# of folder ak landed:
#   waiting: after top's listing, before ak's turn: ak is never listed;
#   below:   after ak's listing, before the turn of its v;
#   early:   before top's listing, which then showed ak.real, walked as such;
#   late:    after ak/v had been listed, or after the walk.
rounds=0 swaps=0 waiting=0 below=0 early=0 late=0 changes=0
begin=$(date +%s%N)
while [ "$rounds" -lt 60 ]; do
  elapsed=$((($(date +%s%N) - begin) / 1000000))
  [ "$rounds" -ge 6 ] && [ "$elapsed" -ge 4000 ] && break
  rounds=$((rounds + 1))
  plan=""
  for k in $(shuf -i 0-199 -n 8); do plan+="$k@$((RANDOM * WALK_US / 32768)),"; done
  mode=${MODES[rounds % ${#MODES[@]}]}
  round "${plan%,}" "$mode"
  check_round "round $rounds ($mode)"
  {
    read -r _ _ n
    changes=$((changes + n))
    while read -r k moment; do
      swaps=$((swaps + 1))
      a=$(printf 'S/top/a%03d' "$k")
      if [ "$moment" -lt 0 ] || grep -aq "^+ $a/v " out; then
        late=$((late + 1))
      elif grep -aq "^+ $a " out; then
        below=$((below + 1))
      elif grep -aq "^+ $a\.real " out; then
        early=$((early + 1))
      else
        waiting=$((waiting + 1))
      fi
    done
  } <<<"$RESULT"
done
[ "$(sentinel_contents)" = "$SENTINEL_CONTENTS" ] || fail "the sentinel's contents changed"

took=$((($(date +%s%N) - begin) / 1000000))
echo "race: $rounds rounds (${MODES[*]}) in $took ms (a quiet walk:" \
  "$WALK_US us), $changes other changes (files deleted and created, folders renamed)," \
  "$swaps swaps: $waiting between the parent's listing and the folder's turn, $below between" \
  "the folder's listing and its v's turn, $early before the parent's listing, $late after both"
[ "$waiting" -gt 0 ] ||
  fail "in $rounds rounds no swap came between the listing of a folder's parent and its turn"

finish "all race rounds passed"

#!/usr/bin/env bash
# A tree whose folders and files are swapped for links while flagwipe.exe
# walks it (/S). Under Wine a Unix symbolic link to a folder shows as a
# reparse point, as a junction does on Windows; a link to a file shows as
# the file it points to. Another process, an unprivileged user when the test
# runs as root, exchanges folders of the tree (the ones being listed and
# their parents alike) and files in them with links to look-alike folders
# and files outside it, back and forth at random moments, until the walk
# has ended; the start holds a link to an outside file that stays. After
# every round: status 0, whole CR LF lines and nothing listed through a
# link; and after each set of rounds, no more entries outside the tree with
# another mode or other stored attributes than the rate docs/windows.md
# gives for Wine allows (none on a quiet tree). Failure lines are allowed:
# an entry swapped at the moment of its reset is one.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C

CC=$(command -v cc || command -v gcc || true)
if [ -z "$CC" ]; then
  echo "SKIP: no C compiler to build the process that swaps the folders"
  exit 77
fi

# ---- The process that swaps. It starts the walk itself (as the caller,
# under umask 000, the widest a reset could give) and, until the walk has
# ended, two loops each exchange a random one of their pairs, then wait a
# random 0 to MAX microseconds: one swaps the leaves' files g1, the other
# folders (parents and leaves) unless KINDS is "files". Folder swaps slow
# the file swaps down (a rename across folders takes the file system's
# rename lock) and keep much of the tree from being listed, so files are
# raced alone too. Each pair is an entry of the tree and a link kept
# in L; the exchange is atomic (RENAME_EXCHANGE) and made through
# descriptors of the real folders, so that a folder swapped out at that
# moment is still the real one. Run as root, the loops drop to uid 65534
# once the walk has started. Prints the walk's status and the numbers of
# swaps of parents, of leaves and of files.
cat >swap.c <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* swap KINDS MAX PARENTS LEAVES OUT PROGRAM ARG... */
int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const int folders = strcmp(argv[1], "files") != 0;
  const long max = atol(argv[2]);
  const int parents = atoi(argv[3]), leaves = atoi(argv[4]), pairs = parents * leaves;
  int tree = open("S", O_PATH | O_DIRECTORY), links = open("L", O_PATH | O_DIRECTORY);
  if (tree < 0 || links < 0) return 3;
  int* dir = calloc((size_t)parents, sizeof *dir);
  int* leaf = calloc((size_t)pairs, sizeof *leaf);
  char name[64], link[64];
  for (int p = 0; p < parents; ++p) {
    snprintf(name, sizeof name, "S/p%d", p);
    if ((dir[p] = open(name, O_PATH | O_DIRECTORY)) < 0) return 3;
    for (int a = 0; a < leaves; ++a) {
      snprintf(name, sizeof name, "S/p%d/a%d", p, a);
      if ((leaf[p * leaves + a] = open(name, O_PATH | O_DIRECTORY)) < 0) return 3;
    }
  }
  /* swaps[0..2] by kind; shared[3] tells the file loop that the walk ended. */
  volatile long* shared =
      mmap(NULL, 4 * sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return 3;
  const int out = open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    umask(0);
    if (dup2(open("/dev/null", O_RDONLY), 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[6], argv + 6);
    _exit(127);
  }
  const pid_t files = fork();
  if (getuid() == 0 && (setgroups(0, NULL) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                        setresuid(65534, 65534, 65534) != 0)) {
    return 5;
  }
  srand((unsigned)(getpid() ^ time(NULL)));
  if (files == 0) {
    while (!shared[3]) {
      const int at = rand() % pairs;
      snprintf(link, sizeof link, "p%d_a%d_g1", at / leaves, at % leaves);
      if (renameat2(leaf[at], "g1", links, link, RENAME_EXCHANGE) != 0) _exit(4);
      ++shared[2];
      if (max > 0) usleep((useconds_t)(rand() % (max + 1)));
    }
    _exit(0);
  }
  int status = 0, ok = files > 0;
  if (!folders) waitpid(pid, &status, 0);
  while (folders && waitpid(pid, &status, WNOHANG) != pid) {
    const int which = rand() % (parents + pairs);
    if (which < parents) {
      snprintf(name, sizeof name, "p%d", which);
      ok = ok && renameat2(tree, name, links, name, RENAME_EXCHANGE) == 0;
    } else {
      const int p = (which - parents) / leaves, a = (which - parents) % leaves;
      snprintf(name, sizeof name, "a%d", a);
      snprintf(link, sizeof link, "p%d_a%d", p, a);
      ok = ok && renameat2(dir[p], name, links, link, RENAME_EXCHANGE) == 0;
    }
    ++shared[which < parents ? 0 : 1];
    if (max > 0) usleep((useconds_t)(rand() % (max + 1)));
  }
  shared[3] = 1;
  int filesStatus = 0;
  if (files > 0) waitpid(files, &filesStatus, 0);
  if (!ok || !WIFEXITED(filesStatus) || WEXITSTATUS(filesStatus) != 0) return 4;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%d %ld %ld %ld\n", code, shared[0], shared[1], shared[2]);
  return 0;
}
EOF
if ! "$CC" -O2 -x c -o swap swap.c; then
  fail "could not build the process that swaps the folders"
  finish
fi
# The swapper, once it dropped root, must reach the tree and its links.
chmod 755 "$WORK"

PARENTS=6
LEAVES=6
ROUNDS=${FLAGWIPE_RACE_ROUNDS:-10}
# The longest pauses between two swaps, in microseconds: one set of rounds
# each. Files give way only to swaps with no pause between them.
WAITS_US=${FLAGWIPE_RACE_WAIT_US:-0 200}

# ---- The tree, copied afresh for each round: p0..p5, each with a0..a5,
# each holding two read-only files and v/ with one. Folders are hidden, so
# that each is reset by its parent's listing too. The start also holds
# "static", a link to a read-only file outside that never moves.
mkdir T
for ((p = 0; p < PARENTS; ++p)); do
  for ((a = 0; a < LEAVES; ++a)); do
    mkdir -p "T/p$p/a$a/v"
    echo "tree" >"T/p$p/a$a/g1"
    echo "tree" >"T/p$p/a$a/g2"
    echo "tree" >"T/p$p/a$a/v/w"
  done
done
find T -type f -exec chmod 444 {} +
find T -mindepth 1 -type d -exec setfattr -n user.DOSATTRIB -v '"0x2"' {} +
ln -s "$WORK/O/static" T/static

# ---- Outside: a look-alike of each folder and file a link stands for,
# every entry read-only and hidden, owned by root, built once and copied
# back before each round. Its folders differ in what they hold (a parent
# has one file, a leaf one file, a v none), so a folder listed through a
# link shows in its line; the names are the tree's, so a reset by path
# through a link lands on one of them. Every other leaf's g1 is setuid, as
# a reset that reached it would show at its worst.
for ((p = 0; p < PARENTS; ++p)); do
  mkdir -p "O.orig/p$p"
  echo "outside" >"O.orig/p$p/x"
  for ((a = 0; a < LEAVES; ++a)); do
    mkdir -p "O.orig/p$p/a$a/v"
    echo "outside" >"O.orig/p$p/a$a/g1"
  done
done
echo "outside" >O.orig/static
find O.orig -mindepth 1 -exec setfattr -n user.DOSATTRIB -v '"0x2"' {} +
find O.orig -type f -exec chmod 444 {} +
chmod 4555 O.orig/p*/a[135]/g1
find O.orig -mindepth 1 -type d -exec chmod 555 {} +

outside_state() {
  find O -printf '%m %u %y %p\n' | sort
  getfattr -R -d -e hex O 2>&1 | awk '/^# file: / { f = $3; next } NF { print f, $0 }' | sort
}
cp -a O.orig O
OUTSIDE=$(outside_state)

S=$(winpath S)
# Lines of folders in the tree, by what they hold there; a line with
# another count was listed through a link.
through_link() {
  grep -a "^+ ${S//\\/\\\\}\\\\" out | tr -d '\r' | TREE="$S" awk '
    BEGIN { s = ENVIRON["TREE"] }
    { path = $2; count = $(NF - 1) " " $NF
      rest = substr(path, length(s) + 2)
      n = gsub(/\\/, "/", rest) + 1
      want = n == 1 ? "0 files" : n == 2 ? "2 files" : "1 file"
      if (count != want) print path ": " count }' | head -3 | tr '\n' ' '
}

# What changed outside the tree since it was built, or nothing.
outside_changes() {
  local now changed
  now=$(outside_state)
  [ "$now" != "$OUTSIDE" ] || return 0
  changed=$(diff <(echo "$OUTSIDE") <(echo "$now") | grep '^>' || true)
  echo "$(wc -l <<<"$changed") entries outside the tree changed: $(head -3 <<<"$changed" |
    tr '\n' ' ')"
}

# fresh: the tree and the outside copied anew, the links made, and the
# tree and the links handed to the user that swaps.
fresh() {
  chmod -R u+rwX S L O 2>/dev/null || true
  rm -rf S L O && cp -a T S && cp -a O.orig O && mkdir L || exit 1
  for ((p = 0; p < PARENTS; ++p)); do
    ln -s "$WORK/O/p$p" "L/p$p"
    for ((a = 0; a < LEAVES; ++a)); do
      ln -s "$WORK/O/p$p/a$a" "L/p${p}_a$a"
      ln -s "$WORK/O/p$p/a$a/g1" "L/p${p}_a${a}_g1"
    done
  done
  if [ "$(id -u)" -eq 0 ]; then chown -hR 65534:65534 S L; fi
}

# A round with the links in place but no swap: the checks hold on a quiet
# tree, and every entry is reset but the static link, which gets the one
# failure line (Wine opens its target, named outside the tree).
fresh
set +e
wine "$EXE" "$S" /S </dev/null >out 2>err
status=$?
set -e
[ "$status" -eq 0 ] || fail "quiet round: status $status"
[ -z "$(through_link)" ] || fail "quiet round: unexpected lines: $(through_link)"
[ "$(grep -ac '^+ ' out)" -eq $((1 + PARENTS + 2 * PARENTS * LEAVES)) ] ||
  fail "quiet round: $(grep -ac '^+ ' out) folders listed"
[ "$(grep -a '^Error' out | tr -d '\r')" = "Error: failed to change \"$S\\static\"" ] ||
  fail "quiet round: failure lines: $(grep -a '^Error' out | head -3)"
changes=$(outside_changes)
[ -z "$changes" ] || fail "quiet round: $changes"
left=$(find S -type f ! -perm -u+w | head -3 | tr '\n' ' ')
[ -z "$left" ] || fail "quiet round: files left read-only: $left"

# What Wine lets no check of the exe see: a link to a file is listed as the
# file it points to, id and all, and every open by name follows it, so a
# link in place when its folder is listed and again when the entry is
# opened, and gone when the opened file is named, gets its target reset.
# These are the rates of that, in entries outside changed per round, that
# docs/windows.md gives as measured (rounded up): by kind and by the
# longest pause, a pause between two of them taking the shorter one's. A
# set of rounds fails when more entries changed than such a rate gives
# once in a thousand sets.
documented_rate() {
  case "$1 $2" in
    "files 0") echo 1 ;;
    files\ *) echo 0.1 ;;
    *) echo 0.05 ;;
  esac
}

# The most entries that ROUNDS rounds at a rate change but once in a
# thousand sets (the Poisson distribution's upper tail).
allowed_changes() {
  awk -v m="$(awk -v r="$1" -v n="$2" 'BEGIN { print r * n }')" 'BEGIN {
    p = exp(-m); sum = p; k = 0
    while (1 - sum >= 0.001) { k++; p *= m / k; sum += p }
    print k }'
}

# rounds KINDS WAIT: the rounds of one kind at one pace.
rounds() {
  local kinds=$1 wait=$2 lost=0 changed=0 swaps=(0 0 0) r code parents leaves files problems
  local total crlf listed changes rate allowed
  for ((r = 1; r <= ROUNDS; ++r)); do
    fresh
    set +e
    RESULT=$(./swap "$kinds" "$wait" "$PARENTS" "$LEAVES" out wine "$EXE" "$S" /S)
    set -e
    read -r code parents leaves files <<<"$RESULT"
    swaps=($((swaps[0] + parents)) $((swaps[1] + leaves)) $((swaps[2] + files)))
    problems=()
    [ "$code" = 0 ] || problems+=("status $code (swapper: $RESULT)")
    total=$(wc -l <out)
    crlf=$(grep -c $'\r$' out || true)
    if [ "$total" -eq 0 ] || [ "$total" -ne "$crlf" ] ||
      ! grep -aq '^ Runtime [0-9.]* seconds\.'$'\r''$' out; then
      problems+=("output is not whole CR LF lines ending with the run time")
    fi
    listed=$(through_link || true)
    [ -z "$listed" ] || problems+=("listed through a link: $listed")
    [ "${#problems[@]}" -eq 0 ] || fail "$kinds, pauses of 0 to $wait us, round $r: ${problems[*]}"
    changes=$(outside_changes)
    if [ -n "$changes" ]; then
      lost=$((lost + 1))
      changed=$((changed + ${changes%% *}))
    fi
    echo "$kinds, pauses of 0 to $wait us, round $r: $parents + $leaves + $files swaps," \
      "$(grep -ac '^Error' out) failure lines, ${problems[*]:-}${changes:-nothing outside changed}"
  done
  rate=$(documented_rate "$kinds" "$wait")
  allowed=$(allowed_changes "$rate" "$ROUNDS")
  echo "race under Wine, $kinds, pauses of 0 to $wait us: $ROUNDS rounds," \
    "$((swaps[0] + swaps[1] + swaps[2])) swaps (${swaps[0]} of parents," \
    "${swaps[1]} of listed folders, ${swaps[2]} of files), $lost rounds lost," \
    "$changed entries outside changed (at most $allowed at the documented $rate per round)"
  [ "$changed" -le "$allowed" ] ||
    fail "$kinds, pauses of 0 to $wait us: $changed entries outside changed in $ROUNDS rounds," \
      "more than the $allowed that the documented rate of $rate per round allows"
}

for wait in $WAITS_US; do
  rounds files "$wait"
  rounds all "$wait"
done
finish

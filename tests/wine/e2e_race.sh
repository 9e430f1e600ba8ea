#!/usr/bin/env bash
# A tree whose folders are swapped for links while flagwipe.exe walks it
# (/S). Under Wine a Unix symbolic link to a folder shows as a reparse
# point, as a junction does on Windows. Another process exchanges folders
# of the tree, the ones being listed and their parents alike, with links to
# look-alike folders outside it, back and forth at random moments, until
# the walk has ended. After every round: status 0, whole CR LF lines,
# nothing listed through a link, and every file and folder outside the tree
# with the mode and stored attributes it had. Failure lines are allowed: an
# entry swapped at the moment of its reset is one.
source "$(dirname "$0")/lib.sh"
export LC_ALL=C

CC=$(command -v cc || command -v gcc || true)
if [ -z "$CC" ]; then
  echo "SKIP: no C compiler to build the process that swaps the folders"
  exit 77
fi

# ---- The process that swaps. It starts the walk itself and, until the
# walk has ended, exchanges a random one of the pairs, then waits a random
# 0 to MAX microseconds. Each pair is a folder of the tree and a link kept
# in L; the exchange is atomic (RENAME_EXCHANGE) and made through
# descriptors of the parents, so that a parent swapped out at that moment
# is still the real one. Prints the walk's status and the number of swaps,
# parents first.
cat >swap.c <<'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* swap MAX PARENTS LEAVES OUT PROGRAM ARG... */
int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const long max = atol(argv[1]);
  const int parents = atoi(argv[2]), leaves = atoi(argv[3]);
  int tree = open("S", O_PATH | O_DIRECTORY), links = open("L", O_PATH | O_DIRECTORY);
  if (tree < 0 || links < 0) return 3;
  int* dir = calloc((size_t)parents, sizeof *dir);
  char name[64], link[64];
  for (int p = 0; p < parents; ++p) {
    snprintf(name, sizeof name, "S/p%d", p);
    if ((dir[p] = open(name, O_PATH | O_DIRECTORY)) < 0) return 3;
  }
  const int out = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  srand((unsigned)(getpid() ^ time(NULL)));
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (dup2(open("/dev/null", O_RDONLY), 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[5], argv + 5);
    _exit(127);
  }
  long swaps[2] = {0, 0};
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    const int which = rand() % (parents + parents * leaves);
    int ok;
    if (which < parents) {
      snprintf(name, sizeof name, "p%d", which);
      ok = renameat2(tree, name, links, name, RENAME_EXCHANGE) == 0;
    } else {
      const int p = (which - parents) / leaves, a = (which - parents) % leaves;
      snprintf(name, sizeof name, "a%d", a);
      snprintf(link, sizeof link, "p%d_a%d", p, a);
      ok = renameat2(dir[p], name, links, link, RENAME_EXCHANGE) == 0;
    }
    if (!ok) return 4;
    ++swaps[which < parents ? 0 : 1];
    if (max > 0) usleep((useconds_t)(rand() % (max + 1)));
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%d %ld %ld\n", code, swaps[0], swaps[1]);
  return 0;
}
EOF
if ! "$CC" -O2 -x c -o swap swap.c; then
  fail "could not build the process that swaps the folders"
  finish
fi

PARENTS=6
LEAVES=6
ROUNDS=${FLAGWIPE_RACE_ROUNDS:-10}
MAX_WAIT_US=${FLAGWIPE_RACE_WAIT_US:-200}

# ---- The tree, copied afresh for each round: p0..p5, each with a0..a5,
# each holding two read-only files and v/ with one. Folders are hidden, so
# that each is reset by its parent's listing too.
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

# ---- Outside: a look-alike of each folder a link stands for, every entry
# read-only and hidden, built once and copied back before each round. Its
# folders differ in what they hold (a parent has one file, a leaf one file,
# a v none), so a folder listed through a link shows in its line; the names
# are the tree's, so a reset by path through a link lands on one of them.
for ((p = 0; p < PARENTS; ++p)); do
  mkdir -p "O.orig/p$p"
  echo "outside" >"O.orig/p$p/x"
  for ((a = 0; a < LEAVES; ++a)); do
    mkdir -p "O.orig/p$p/a$a/v"
    echo "outside" >"O.orig/p$p/a$a/g1"
  done
done
find O.orig -mindepth 1 -exec setfattr -n user.DOSATTRIB -v '"0x2"' {} +
find O.orig -type f -exec chmod 444 {} +
find O.orig -mindepth 1 -type d -exec chmod 555 {} +

outside_state() {
  find O -printf '%m %y %p\n' | sort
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

# round WAIT: a walk of a fresh copy while the swaps run.
round() {
  chmod -R u+rwX S L 2>/dev/null || true
  chmod -R u+rwX O 2>/dev/null || true
  rm -rf S L O && cp -a T S && cp -a O.orig O && mkdir L || exit 1
  for ((p = 0; p < PARENTS; ++p)); do
    ln -s "$WORK/O/p$p" "L/p$p"
    for ((a = 0; a < LEAVES; ++a)); do ln -s "$WORK/O/p$p/a$a" "L/p${p}_a$a"; done
  done
  RESULT=$(./swap "$1" "$PARENTS" "$LEAVES" out wine "$EXE" "$S" /S || true)
}

# A round with the links in place but no swap: the checks hold on a quiet
# tree, and every entry is reset.
chmod -R u+rwX S L 2>/dev/null || true
rm -rf S L && cp -a T S && mkdir L
set +e
wine "$EXE" "$S" /S </dev/null >out 2>err
status=$?
set -e
[ "$status" -eq 0 ] || fail "quiet round: status $status"
[ -z "$(through_link)" ] || fail "quiet round: unexpected lines: $(through_link)"
[ "$(grep -ac '^+ ' out)" -eq $((1 + PARENTS + 2 * PARENTS * LEAVES)) ] ||
  fail "quiet round: $(grep -ac '^+ ' out) folders listed"
grep -aq '^Error' out && fail "quiet round: failure lines: $(grep -a '^Error' out | head -3)"

lost=0 swaps_parents=0 swaps_leaves=0
for ((r = 1; r <= ROUNDS; ++r)); do
  round "$MAX_WAIT_US"
  read -r code parents leaves <<<"$RESULT"
  swaps_parents=$((swaps_parents + parents))
  swaps_leaves=$((swaps_leaves + leaves))
  problems=()
  [ "$code" = 0 ] || problems+=("status $code")
  total=$(wc -l <out)
  crlf=$(grep -c $'\r$' out || true)
  if [ "$total" -eq 0 ] || [ "$total" -ne "$crlf" ] ||
    ! grep -aq '^ Runtime [0-9.]* seconds\.'$'\r''$' out; then
    problems+=("output is not whole CR LF lines ending with the run time")
  fi
  listed=$(through_link || true)
  [ -z "$listed" ] || problems+=("listed through a link: $listed")
  now=$(outside_state)
  if [ "$now" != "$OUTSIDE" ]; then
    changed=$(diff <(echo "$OUTSIDE") <(echo "$now") | grep '^>' || true)
    problems+=("$(wc -l <<<"$changed") entries outside the tree changed: $(head -3 <<<"$changed" |
      tr '\n' ' ')")
  fi
  echo "round $r: $parents + $leaves swaps, $(grep -ac '^Error' out) failure lines," \
    "${problems[*]:-nothing outside changed}"
  if [ "${#problems[@]}" -gt 0 ]; then
    lost=$((lost + 1))
    fail "round $r: ${problems[*]}"
  fi
done
echo "race under Wine: $ROUNDS rounds, $((swaps_parents + swaps_leaves)) swaps" \
  "($swaps_parents of parents, $swaps_leaves of listed folders), $lost rounds lost"
finish

#!/usr/bin/env bash
# Output to a pipe or file: each line reaches a reader about a second after
# it was formed, and a run ended by SIGTERM or SIGHUP has written the line of
# every directory whose entries it reset, ending on a whole line, with the
# signal's status. Usage: bash output.sh /path/to/flagwipe
#
# The runs are slowed down by stopping the process most of the time (90 ms
# stopped, 10 ms running), so that a small tree takes a few seconds. A line
# is formed right after the last reset in its directory, so the newest
# change time among the directory's files says when it was formed.
set -u
set -f
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
[ -n "${EPOCHREALTIME:-}" ] || { echo "SKIP: this bash has no EPOCHREALTIME"; exit 77; }
THROTTLE=""
cleanup() {
  [ -n "$THROTTLE" ] && kill "$THROTTLE" 2>/dev/null
}
begin "$1" cleanup

DIRS=300
FILES=100
LIMIT=1.5

# A tree t of DIRS directories of FILES read-only files each; fewer lines
# than one output block holds, so a block alone would hold them all back.
make_tree() {
  rm -rf t
  mkdir t
  (cd t && eval "mkdir d{1..$DIRS}" && for ((i = 1; i <= DIRS; i++)); do
    eval "printf 'd$i/f%s\n' {1..$FILES}"
  done | xargs touch) || return 1
  dirty
}
dirty() { find t -type f -exec chmod 444 {} +; }

# throttle PID: stops and continues the process until it is gone.
throttle() {
  while kill -STOP "$1" 2>/dev/null; do
    sleep 0.09
    kill -CONT "$1" 2>/dev/null || break
    sleep 0.01
  done
}
start_throttle() {
  throttle "$1" &
  THROTTLE=$!
}
stop_throttle() {
  kill "$THROTTLE" 2>/dev/null
  wait "$THROTTLE" 2>/dev/null
  THROTTLE=""
  kill -CONT "$1" 2>/dev/null
}

# formed: "DIR TIME" for each directory with a reset file, TIME the newest
# change time among its files (the moment its line was formed).
formed() {
  find t -type f -perm -u+w -printf '%h %C@\n' |
    awk '{ if (!($1 in t) || $2 > t[$1]) t[$1] = $2 } END { for (d in t) print d, t[d] }' | sort
}

make_tree || { fail "could not build the tree"; exit 1; }

# ---- A reader that notes when each line arrives.
mkfifo pipe
(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "${line%$'\r'}"; done <pipe) \
  >arrivals &
reader=$!
start=$EPOCHREALTIME
"$BIN" t /S >pipe &
run=$!
start_throttle "$run"
wait "$run"
status=$?
stop_throttle "$run"
wait "$reader"
[ "$status" -eq 0 ] || fail "pipe run: exit status $status"
end=$(tail -1 arrivals | cut -d' ' -f1)
took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
if awk -v t="$took" 'BEGIN { exit !(t < 2.5) }'; then
  echo "NOTE: the run took only $took s; the latencies below say little"
fi
# The start directory's line is formed at once: it has no files.
first=$(awk '$2 == "+" && $3 == "t" { print $1; exit }' arrivals)
if [ -z "$first" ]; then
  fail "pipe run: no line for the start directory"
else
  late=$(awk -v a="$start" -v b="$first" 'BEGIN { printf "%.2f", b - a }')
  awk -v l="$late" -v m="$LIMIT" 'BEGIN { exit !(l <= m) }' ||
    fail "pipe run: the first directory line arrived $late s after the start (of a $took s run)"
fi
formed >formed.txt
awk '$2 == "+" { print $3, $1 }' arrivals | sort >arrived.txt
[ "$(wc -l <arrived.txt)" -eq $((DIRS + 1)) ] ||
  fail "pipe run: $(wc -l <arrived.txt) directory lines, expected $((DIRS + 1))"
worst=$(join formed.txt arrived.txt | awk '{ d = $3 - $2; if (d > w) { w = d; n = $1 } }
  END { printf "%.2f %s", w, n }')
awk -v w="${worst% *}" -v m="$LIMIT" 'BEGIN { exit !(w <= m) }' ||
  fail "pipe run: the line of ${worst#* } arrived ${worst% *} s after it was formed"
echo "pipe run: $took s, first directory line after ${late:-?} s, latest line ${worst% *} s"

# ---- Ended by a signal mid-walk.
# terminated SIGNAL STATUS: a run into a file, sent SIGNAL after a second.
terminated() {
  local signal=$1 want=$2
  dirty
  "$BIN" t /S >out.txt &
  local run=$!
  start_throttle "$run"
  sleep 1.2
  stop_throttle "$run"
  local sent=$EPOCHREALTIME
  kill -"$signal" "$run"
  { wait "$run"; } 2>/dev/null
  local status=$?
  [ "$status" -eq "$want" ] || fail "$signal: exit status $status, expected $want"
  [ -s out.txt ] || { fail "$signal: no output at all"; return; }
  [ "$(tail -c 2 out.txt | od -An -c | tr -d ' ')" = '\r\n' ] ||
    fail "$signal: the output does not end on a whole line"
  grep -q '^ Found' out.txt && fail "$signal: the run was over before the signal"
  formed >formed.txt
  tr -d '\r' <out.txt | awk '$1 == "+" { print $2 }' | sort >listed.txt
  local missing
  missing=$(join -v1 formed.txt listed.txt)
  local count=0
  [ -n "$missing" ] && count=$(printf '%s\n' "$missing" | wc -l)
  # Only the directory in progress may lack its line; in any case none
  # whose resets are older than the last second.
  [ "$count" -le 1 ] || fail "$signal: $count reset directories have no line"
  local old
  old=$(printf '%s\n' "$missing" | awk -v s="$sent" 'NF == 2 && $2 < s - 1 { print $1 }')
  [ -z "$old" ] || fail "$signal: no line for directories reset before the last second:" $old
  echo "$signal: $(wc -l <formed.txt) directories reset, $(wc -l <listed.txt) lines," \
    "$count without a line"
}
terminated TERM 143
terminated HUP 129

# ---- A signal while the output is stuck in a pipe whose reader waits:
# more lines than a pipe holds, from a tree of empty directories.
mkdir wide && (cd wide && mkdir d{1..3000})
# blocked DELAY [stop]: the reader starts reading DELAY seconds in; the
# run is sent SIGTERM at half a second. Sets how long the run lasted. With
# "stop" the reader is ended once the run has, rather than waited out.
blocked() {
  rm -f pipe2 idle && mkfifo pipe2 idle
  # The reader opens its end at once (a writer's open waits for it), and
  # reads only later. It waits in the shell itself (a read of a FIFO that
  # nothing writes to), so that ending the shell ends the wait.
  (exec <pipe2 && { read -r -t "$1" _ <>idle || true; } && cat >got.txt) &
  local reader=$!
  local from=$EPOCHREALTIME
  "$BIN" wide /S >pipe2 &
  local run=$!
  sleep 0.5
  kill -TERM "$run"
  { wait "$run"; } 2>/dev/null
  STATUS=$?
  LASTED=$(awk -v a="$from" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  [ "${2:-}" = stop ] && kill "$reader" 2>/dev/null
  { wait "$reader"; } 2>/dev/null || true
}
# The reader comes back within the wait: the stuck write goes on, and the
# output ends on a whole line after more than a pipe's worth of lines.
blocked 1
[ "$STATUS" -eq 143 ] || fail "stuck pipe: exit status $STATUS, expected 143"
[ "$(tail -c 2 got.txt | od -An -c | tr -d ' ')" = '\r\n' ] ||
  fail "stuck pipe: the output does not end on a whole line"
lines=$(grep -c '^+ ' got.txt)
[ "$lines" -gt 1000 ] || fail "stuck pipe: only $lines directory lines"
grep -q '^ Found' got.txt && fail "stuck pipe: the run was over before the signal"
echo "stuck pipe: $lines directory lines, ended after $LASTED s"
# A reader that takes nothing for long does not keep the run alive.
blocked 6 stop
[ "$STATUS" -eq 143 ] || fail "stalled reader: exit status $STATUS, expected 143"
awk -v t="$LASTED" 'BEGIN { exit !(t < 4) }' ||
  fail "stalled reader: the run lasted $LASTED s after being told to end"
echo "stalled reader: ended after $LASTED s"

# A hang-up that the caller set to be ignored stays ignored.
dirty
(trap '' HUP && exec "$BIN" t /S >out.txt) &
run=$!
sleep 0.05
kill -HUP "$run" 2>/dev/null
wait "$run"
status=$?
[ "$status" -eq 0 ] || fail "ignored HUP: exit status $status"
grep -q '^ Found' out.txt || fail "ignored HUP: the run did not finish"

finish "all output timing cases passed"

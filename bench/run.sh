#!/usr/bin/env bash
# Times flagwipe against the floor walker's floors, side by side, on
# generated trees, and prints a table of medians per shape: with nothing to
# reset, with every file 0444 and a value of 0x21, and with every file 0644
# and a value of 0x20. For each of the three, flagwipe against the listing
# floor and the secure floor, and the secure floor against the insecure.
#
#   bash bench/run.sh [flat] [20k] [200k] [1m] [chain] [--runs N] [--dir DIR] [--keep]
#                     [--seed N] [--before BINARY]
#
# Shapes default to flat, 200k and 1m; runs to 3. The chain shape is three
# chains of directories, 1,000, 10,000 and 20,000 deep, each level a
# directory and a file; its table gives the cost per level beside the
# floors', which must stay flat however deep the chain. Trees are built under DIR
# (default $FLAGWIPE_BENCH_DIR, else /tmp/flagwipe-bench), which must be on
# the file system to be measured. They are deleted after each shape unless
# --keep is given; kept trees are reused by the next run with the same seed.
# --before times another flagwipe binary (an earlier build) beside this one,
# interleaved, so that a change is judged within one run.
# Caches cannot be dropped here, so every figure is a warm-cache one: one
# untimed pass of every command comes first.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

shapes=()
runs=3
seed=1
keep=0
before=""
base=${FLAGWIPE_BENCH_DIR:-/tmp/flagwipe-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --before) before=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    flat|20k|200k|1m|chain) shapes+=("$1"); shift ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#shapes[@]} -eq 0 ] && shapes=(flat 200k 1m)
[ "$runs" -ge 1 ] 2>/dev/null || { echo "run.sh: --runs needs a count" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before" ] || { echo "run.sh: --before needs a flagwipe binary" >&2; exit 2; }

bash scripts/ensure-packages.sh g++ cmake make findutils coreutils perl >&2

build=$repo/build-bench
echo "building in $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAGWIPE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target flagwipe floor_walker make_tree timeit >/dev/null
flagwipe=$build/flagwipe
floor=$build/bench/floor_walker
make_tree=$build/bench/make_tree
timeit=$build/bench/timeit

mkdir -p "$base"
base=$(cd "$base" && pwd)

# Rough needs per shape: inodes for both trees, and KiB (a 4 KiB block per
# directory and a little per file), doubled for safety.
needs() {
  case "$1" in
    flat) echo "220000 40000" ;;
    20k) echo "50000 40000" ;;
    200k) echo "500000 400000" ;;
    1m) echo "2500000 2000000" ;;
    chain) echo "70000 300000" ;;
  esac
}

check_space() {
  local need_inodes need_kib free_inodes free_kib
  read -r need_inodes need_kib < <(needs "$1")
  free_inodes=$(df --output=iavail "$base" | tail -1 | tr -d ' ')
  free_kib=$(df --output=avail -k "$base" | tail -1 | tr -d ' ')
  if [ "$free_inodes" -lt "$need_inodes" ] || [ "$free_kib" -lt "$need_kib" ]; then
    echo "run.sh: $base has $free_inodes inodes and $free_kib KiB free; shape $1 needs about $need_inodes and $need_kib" >&2
    return 1
  fi
}

# Makes a tree of the shape in the state asked for, or puts a kept one back
# into that state.
prepare() {
  local shape=$1 state=$2 tree=$3
  if [ -f "$tree.made" ] && [ "$(cat "$tree.made")" = "$shape $seed" ]; then
    "$make_tree" --seed "$seed" --state "$state" --reuse "$shape" "$tree" 2>/dev/null
  else
    remove_tree "$tree"
    "$make_tree" --seed "$seed" --state "$state" "$shape" "$tree" >&2
    echo "$shape $seed" >"$tree.made"
  fi
}

remove_tree() {
  [ -e "$1" ] || return 0
  chmod -R u+w "$1" 2>/dev/null || true
  rm -rf "$1" "$1.made"
}

# Writeback of what the last preparation changed must not land inside the
# next timed command.
settle() { sync -f "$1"; }

measure() {
  local label=$1 out=$2
  shift 2
  "$timeit" --record "$results" --label "$label" --stdout "$out" -- "$@" ||
    echo "run.sh: $label exited with status $?" >&2
}

table() {
  # Median of each column separately; then, per state of the tree, the
  # ratios of flagwipe to the floors and of the secure floor to the
  # insecure one.
  awk -v shape="$1" -v nproc="$(nproc)" -v runs="$runs" '
    function median(list,   n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; --j) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function wallOf(k) { return (k in seen) ? median(wall[k]) : 0 }
    {
      wall[$1] = wall[$1] " " $2; user[$1] = user[$1] " " $3; sys[$1] = sys[$1] " " $4; rss[$1] = rss[$1] " " $5
      seen[$1]++
      if (!($1 in order)) { order[$1] = ++count; names[count] = $1 }
    }
    END {
      desc["clean:floor"] = "listing floor"
      desc["clean:floor-modes"] = "listing floor, modes only"
      desc["clean:secure"] = "secure listing floor"
      desc["clean:flagwipe"] = "flagwipe /S"
      desc["clean:flagwipe-long"] = "flagwipe /S, long start path"
      desc["clean:before"] = "before"
      desc["clean:before-long"] = "before, long start path"
      desc["clean:find"] = "find -printf \"\""
      label["clean"] = "nothing to reset"; label["ro21"] = "0444 + 0x21"; label["rw20"] = "0644 + 0x20"
      split("ro21 rw20", resetStates, " ")
      for (i in resetStates) {
        st = resetStates[i]
        desc[st ":floor"] = label[st] ": listing floor, no reset"
        desc[st ":insecure"] = label[st] ": insecure reset floor"
        desc[st ":secure"] = label[st] ": secure reset floor"
        desc[st ":flagwipe"] = label[st] ": flagwipe /S"
        desc[st ":before"] = label[st] ": before"
      }
      printf "\nshape %s: median of %d runs, warm cache, nproc %d\n", shape, runs, nproc
      printf "%-42s %9s %9s %9s %9s\n", "command", "wall s", "user s", "sys s", "RSS MiB"
      for (i = 1; i <= count; ++i) {
        k = names[i]
        printf "%-42s %9.3f %9.3f %9.3f %9.1f\n", desc[k], median(wall[k]), median(user[k]), median(sys[k]), median(rss[k]) / 1024
      }
      printf "\n%-20s %18s %18s %18s\n", "state", "flagwipe/listing", "flagwipe/secure", "secure/insecure"
      split("clean ro21 rw20", states, " ")
      goal = ""
      for (i = 1; i <= 3; ++i) {
        st = states[i]
        f = wallOf(st ":flagwipe"); l = wallOf(st ":floor"); sf = wallOf(st ":secure")
        ins = st == "clean" ? l : wallOf(st ":insecure")
        if (f == 0 || l == 0 || sf == 0 || ins == 0) continue
        printf "%-20s %17.2fx %17.2fx %17.2fx\n", label[st], f / l, f / sf, sf / ins
        goal = goal sprintf("%s%s %.2f x %s", goal == "" ? "" : "; ", label[st], f / sf, f <= 1.10 * sf ? "met" : "MISSED")
        if ((st ":before") in seen) change = change sprintf("%s%s %.2f x", change == "" ? "" : ", ", label[st], f / wallOf(st ":before"))
      }
      printf "goal: flagwipe <= 1.10 x the secure floor: %s\n", goal
      peak = 0
      n = split(rss["clean:flagwipe"] rss["ro21:flagwipe"] rss["rw20:flagwipe"] rss["clean:flagwipe-long"], a, " ")
      for (i = 1; i <= n; ++i) if (a[i] + 0 > peak) peak = a[i] + 0
      printf "goal: flagwipe peak RSS <= 16 MiB: %.1f MiB (highest run, any start path), %s\n", peak / 1024, peak <= 16384 ? "met" : "MISSED"
      if (change != "") printf "change: flagwipe against before: %s\n", change
    }' "$results"
}

echo "trees under $base ($(df --output=source,fstype "$base" | tail -1 | tr -s ' '))" >&2
# Commands run inside the base directory on relative names, so that every
# tool prints short paths and getfattr has no leading "/" to warn about.
cd "$base"
# measure_reset STATE LABEL COMMAND...: puts the reset tree into STATE,
# then times the command on it.
measure_reset() {
  local state=$1 label=$2
  shift 2
  prepare "$shape" "$state" "$reset"
  settle "$reset"
  measure "$state:$label" /dev/null "$@"
}

# make_chain DIR DEPTH: DIR/d/d/... DEPTH levels of a long name, each
# holding that directory and a file, made one level at a time.
make_chain() {
  [ -f "$1.made" ] && [ "$(cat "$1.made")" = "chain $2" ] && return 0
  remove_tree "$1"
  perl -e 'mkdir $ARGV[0] or die; chdir $ARGV[0] or die;
    for (1 .. $ARGV[1]) { open my $f, ">", "file-of-level" or die; close $f;
      mkdir "directory-level" or die; chdir "directory-level" or die }' "$1" "$2"
  echo "chain $2" >"$1.made"
}

# The chains: per depth, the cost of a level for flagwipe and for the
# floors (both open each level from the one listed before it), and the
# growth of that cost from the shallowest chain to the deepest.
chain_table() {
  awk -v runs="$runs" -v nproc="$(nproc)" '
    function median(list,   n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; --j) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { split($1, k, ":"); wall[$1] = wall[$1] " " $2; rss[$1] = rss[$1] " " $5; if (!(k[2] in seen)) { seen[k[2]] = 1; depths[++n] = k[2] } }
    END {
      printf "\nshape chain: median of %d runs, warm cache, nproc %d; microseconds per level\n", runs, nproc
      printf "%-8s %12s %12s %12s %16s %9s\n", "depth", "flagwipe", "secure floor", "listing floor", "flagwipe/secure", "RSS MiB"
      for (i = 1; i <= n; ++i) {
        d = depths[i]
        f = median(wall["flagwipe:" d]) / d * 1e6; s = median(wall["secure:" d]) / d * 1e6; l = median(wall["floor:" d]) / d * 1e6
        per[i] = f; sper[i] = s
        printf "%-8d %12.2f %12.2f %12.2f %15.2fx %9.1f\n", d, f, s, l, f / s, median(rss["flagwipe:" d]) / 1024
      }
      printf "goal: flagwipe per level at %d against %d <= 1.20 x: %.2f x, %s (secure floor %.2f x)\n", depths[n], depths[1], per[n] / per[1], per[n] <= 1.20 * per[1] ? "met" : "MISSED", sper[n] / sper[1]
    }' "$1"
}

for shape in "${shapes[@]}"; do
  check_space "$shape"
  if [ "$shape" = chain ]; then
    results=$base/chain.times
    : >"$results"
    for depth in 1000 10000 20000; do
      echo "== chain: preparing $depth levels" >&2
      make_chain "chain-$depth" "$depth"
      "$floor" --secure "chain-$depth"
      "$flagwipe" "chain-$depth" /S >/dev/null
    done
    for run in $(seq 1 "$runs"); do
      echo "== chain: run $run of $runs" >&2
      for depth in 1000 10000 20000; do
        measure "floor:$depth" /dev/null "$floor" "chain-$depth"
        measure "secure:$depth" /dev/null "$floor" --secure "chain-$depth"
        measure "flagwipe:$depth" /dev/null "$flagwipe" "chain-$depth" /S
      done
    done
    chain_table "$results"
    if [ "$keep" -eq 0 ]; then
      for depth in 1000 10000 20000; do remove_tree "chain-$depth"; done
    fi
    continue
  fi
  clean=$shape-clean
  reset=$shape-reset
  out=$base/$shape.out
  results=$base/$shape.times
  : >"$results"
  echo "== $shape: preparing trees" >&2
  prepare "$shape" clean "$clean"
  prepare "$shape" ro21 "$reset"
  # The same clean tree named by a long absolute path: the memory held per
  # waiting directory must not grow with the start path's length. The path
  # ends in a link to the tree, which is allowed of the start alone.
  long=$base/start-path-of-some-length-to-see-memory-per-waiting-directory
  mkdir -p "$long"
  ln -sfn "../$clean" "$long/$clean"
  long=$long/$clean
  echo "== $shape: $("$floor" -v "$reset" 2>&1)" >&2

  # The warm-up: every command once, untimed, so that all runs find the
  # same cache.
  settle "$reset"
  "$floor" "$clean"
  "$floor" --secure "$clean"
  "$flagwipe" "$clean" /S >"$out"
  if grep -q '^ Removed' "$out"; then
    echo "run.sh: the clean tree had something to reset:" >&2
    tail -3 "$out" >&2
  fi
  find "$clean" -printf ''
  "$floor" "$reset"

  for run in $(seq 1 "$runs"); do
    echo "== $shape: run $run of $runs" >&2
    measure clean:floor /dev/null "$floor" "$clean"
    measure clean:secure /dev/null "$floor" --secure "$clean"
    measure clean:floor-modes /dev/null "$floor" --xattr=none "$clean"
    measure clean:flagwipe "$out" "$flagwipe" "$clean" /S
    measure clean:flagwipe-long /dev/null "$flagwipe" "$long" /S
    if [ -n "$before" ]; then
      measure clean:before /dev/null "$before" "$clean" /S
      measure clean:before-long /dev/null "$before" "$long" /S
    fi
    measure clean:find /dev/null find "$clean" -printf ''

    for state in ro21 rw20; do
      prepare "$shape" "$state" "$reset"
      settle "$reset"
      measure "$state:floor" /dev/null "$floor" "$reset"
      measure_reset "$state" insecure "$floor" --reset=insecure "$reset"
      measure_reset "$state" secure "$floor" --secure --reset=secure "$reset"
      prepare "$shape" "$state" "$reset"
      settle "$reset"
      measure "$state:flagwipe" "$out" "$flagwipe" "$reset" /S
      [ "$run" -eq 1 ] && echo "== $shape: flagwipe on the $state tree:$(grep '^ Removed\|^ Found' "$out" | tr -d '\r' | tr '\n' ';')" >&2
      [ -z "$before" ] || measure_reset "$state" before "$before" "$reset" /S
    done
  done
  table "$shape"
  if [ "$keep" -eq 0 ]; then
    remove_tree "$clean"
    remove_tree "$reset"
    rm -f "$out" "$long"
    rmdir "$(dirname "$long")" 2>/dev/null || true
  fi
done

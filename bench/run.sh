#!/usr/bin/env bash
# Times flagwipe against the floor walker and the everyday tools, side by
# side, on generated trees, and prints a table of medians per shape.
#
#   bash bench/run.sh [flat] [20k] [200k] [1m] [--runs N] [--dir DIR] [--keep] [--seed N]
#                     [--before BINARY]
#
# Shapes default to flat, 200k and 1m; runs to 3. Trees are built under DIR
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
    flat|20k|200k|1m) shapes+=("$1"); shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#shapes[@]} -eq 0 ] && shapes=(flat 200k 1m)
[ "$runs" -ge 1 ] 2>/dev/null || { echo "run.sh: --runs needs a count" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before" ] || { echo "run.sh: --before needs a flagwipe binary" >&2; exit 2; }

bash scripts/ensure-packages.sh g++ cmake make attr findutils coreutils >&2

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
  # Median of each column separately; a derived row for chmod then getfattr.
  awk -v shape="$1" -v nproc="$(nproc)" -v runs="$runs" '
    function median(list,   n, a, i, j, t) {
      n = split(list, a, " ")
      for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; --j) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    {
      wall[$1] = wall[$1] " " $2; user[$1] = user[$1] " " $3; sys[$1] = sys[$1] " " $4; rss[$1] = rss[$1] " " $5
      seen[$1]++
      if ($1 == "chmod") chmodRun[seen[$1]] = $2
      if ($1 == "getfattr") getRun[seen[$1]] = $2
      if (!($1 in order)) { order[$1] = ++count; names[count] = $1 }
    }
    END {
      desc["floor"] = "floor walker"
      desc["floor-modes"] = "floor walker, modes only"
      desc["flagwipe-clean"] = "flagwipe /S, nothing to reset"
      desc["flagwipe-dirty"] = "flagwipe /S, everything to reset"
      desc["flagwipe-long"] = "flagwipe /S, nothing, long start path"
      desc["before-clean"] = "before: nothing to reset"
      desc["before-dirty"] = "before: everything to reset"
      desc["before-long"] = "before: nothing, long start path"
      desc["find"] = "find -printf \"\""
      desc["chmod"] = "chmod -R u+w"
      desc["getfattr"] = "getfattr -R -d -m user.DOSATTRIB"
      f = median(wall["floor"])
      printf "\nshape %s: median of %d runs, warm cache, nproc %d\n", shape, runs, nproc
      printf "%-36s %9s %9s %9s %9s %8s\n", "command", "wall s", "user s", "sys s", "RSS MiB", "x floor"
      for (i = 1; i <= count; ++i) {
        k = names[i]; w = median(wall[k])
        printf "%-36s %9.3f %9.3f %9.3f %9.1f %8.2f\n", desc[k], w, median(user[k]), median(sys[k]), median(rss[k]) / 1024, (f > 0 ? w / f : 0)
      }
      both = ""
      for (r in chmodRun) if (r in getRun) both = both " " (chmodRun[r] + getRun[r])
      if (both != "") { cg = median(both); printf "%-36s %9.3f %9s %9s %9s %8.2f\n", "chmod -R u+w, then getfattr -R", cg, "", "", "", (f > 0 ? cg / f : 0) }

      clean = median(wall["flagwipe-clean"]); dirty = median(wall["flagwipe-dirty"])
      peak = 0
      n = split(rss["flagwipe-clean"] rss["flagwipe-dirty"] rss["flagwipe-long"], a, " ")
      for (i = 1; i <= n; ++i) if (a[i] + 0 > peak) peak = a[i] + 0
      printf "goal: flagwipe, nothing to reset <= 1.10 x floor: %.2f x, %s\n", clean / f, clean <= 1.10 * f ? "met" : "MISSED"
      if (both != "") printf "goal: flagwipe, everything to reset < chmod then getfattr: %.3f s vs %.3f s, %s\n", dirty, cg, dirty < cg ? "met" : "MISSED"
      printf "goal: flagwipe peak RSS <= 16 MiB: %.1f MiB (highest run, any start path), %s\n", peak / 1024, peak <= 16384 ? "met" : "MISSED"
      if ("before-clean" in seen) printf "change: nothing to reset %.2f x before, everything to reset %.2f x before\n", clean / median(wall["before-clean"]), dirty / median(wall["before-dirty"])
    }' "$results"
}

echo "trees under $base ($(df --output=source,fstype "$base" | tail -1 | tr -s ' '))" >&2
# Commands run inside the base directory on relative names, so that every
# tool prints short paths and getfattr has no leading "/" to warn about.
cd "$base"
for shape in "${shapes[@]}"; do
  check_space "$shape"
  clean=$shape-clean
  dirty=$shape-dirty
  out=$base/$shape.out
  results=$base/$shape.times
  : >"$results"
  echo "== $shape: preparing trees" >&2
  prepare "$shape" clean "$clean"
  prepare "$shape" dirty "$dirty"
  # The same clean tree named by a long absolute path: the memory held per
  # waiting directory must not grow with the start path's length. The path
  # ends in a link to the tree, which is allowed of the start alone.
  long=$base/start-path-of-some-length-to-see-memory-per-waiting-directory
  mkdir -p "$long"
  ln -sfn "../$clean" "$long/$clean"
  long=$long/$clean
  echo "== $shape: $("$floor" -v "$dirty" 2>&1)" >&2

  # The warm-up: every command once, untimed, so that all runs find the
  # same cache.
  settle "$dirty"
  "$floor" "$clean"
  "$flagwipe" "$clean" /S >"$out"
  if grep -q '^ Removed' "$out"; then
    echo "run.sh: the clean tree had something to reset:" >&2
    tail -3 "$out" >&2
  fi
  find "$clean" -printf ''
  "$floor" "$dirty"
  getfattr -R -d -m user.DOSATTRIB "$dirty" >/dev/null

  for run in $(seq 1 "$runs"); do
    echo "== $shape: run $run of $runs" >&2
    measure floor /dev/null "$floor" "$clean"
    measure floor-modes /dev/null "$floor" --xattr=none "$clean"
    measure flagwipe-clean "$out" "$flagwipe" "$clean" /S
    measure flagwipe-long /dev/null "$flagwipe" "$long" /S
    if [ -n "$before" ]; then
      measure before-clean /dev/null "$before" "$clean" /S
      measure before-long /dev/null "$before" "$long" /S
    fi
    measure find /dev/null find "$clean" -printf ''

    prepare "$shape" dirty "$dirty"
    settle "$dirty"
    measure flagwipe-dirty "$out" "$flagwipe" "$dirty" /S
    [ "$run" -eq 1 ] && echo "== $shape: flagwipe on the dirty tree:$(grep '^ Removed\|^ Found' "$out" | tr -d '\r' | tr '\n' ';')" >&2
    if [ -n "$before" ]; then
      prepare "$shape" dirty "$dirty"
      settle "$dirty"
      measure before-dirty /dev/null "$before" "$dirty" /S
    fi

    prepare "$shape" dirty "$dirty"
    settle "$dirty"
    measure chmod /dev/null chmod -R u+w "$dirty"
    measure getfattr /dev/null getfattr -R -d -m user.DOSATTRIB "$dirty"
  done
  table "$shape"
  if [ "$keep" -eq 0 ]; then
    remove_tree "$clean"
    remove_tree "$dirty"
    rm -f "$out" "$long"
    rmdir "$(dirname "$long")" 2>/dev/null || true
  fi
done

#!/usr/bin/env bash
# Times flagwipe.exe under Wine on one folder of many files, beside an
# earlier exe, and prints the medians and their ratio.
#
#   bash bench/wine.sh [--files N] [--runs N] [--dir DIR] [--before OLD.exe] [EXE]
#
# EXE defaults to build-win/flagwipe.exe (built by scripts/test.d/40-windows.sh).
# Files default to 20,000 and runs to 3. The folder is built under DIR
# (default $FLAGWIPE_BENCH_DIR, else /tmp/flagwipe-bench), on the file
# system to be measured, and deleted at the end. Two rows: every file
# read-only (put back, untimed, before each run), and nothing set (Wine
# still reports the archive bit on every file, so every file is reset
# either way). The exes run interleaved, one untimed pass of each first.
# The goal: at most 1.2 times the earlier exe's time on each row.
# Wine runs in $FLAGWIPE_WINEPREFIX (default /tmp/flagwipe-wine-<uid>)
# with a server of its own that ends with the script.
set -euo pipefail
cd "$(dirname "$0")/.."

files=20000
runs=3
base=${FLAGWIPE_BENCH_DIR:-/tmp/flagwipe-bench}
before=""
exe=build-win/flagwipe.exe
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --dir) base=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "wine.sh: unknown argument: $1" >&2; exit 2 ;;
    *) exe=$1; shift ;;
  esac
done
exe=$(realpath "$exe")
[ -f "$exe" ] || { echo "wine.sh: no exe at $exe" >&2; exit 2; }
[ -z "$before" ] || [ -f "$before" ] || { echo "wine.sh: --before needs an exe" >&2; exit 2; }
[ "$runs" -ge 1 ] 2>/dev/null || { echo "wine.sh: --runs needs a count" >&2; exit 2; }
[ "$files" -ge 1 ] 2>/dev/null || { echo "wine.sh: --files needs a count" >&2; exit 2; }

export WINEPREFIX=${FLAGWIPE_WINEPREFIX:-/tmp/flagwipe-wine-$(id -u)}
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX" "$base"
wineserver -p </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d "$(realpath "$base")/wine.XXXXXX")
trap 'rm -rf "$work"; wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wine "$exe" /? </dev/null >/dev/null 2>&1

folder=$work/folder
mkdir "$folder"
(cd "$folder" && seq -f 'file%05g.txt' 1 "$files" | xargs touch)
win=Z:${folder//\//\\}
grouped=$(echo "$files" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta')

# seconds EXE STATE: one timed run, the state put back first.
seconds() {
  if [ "$2" = read-only ]; then chmod 444 "$folder"/*; else chmod 644 "$folder"/*; fi
  local start end
  start=$(date +%s.%N)
  wine "$1" "$win" /S </dev/null >"$work/out" 2>/dev/null
  end=$(date +%s.%N)
  # The run did the job: every file counted and none left read-only.
  local left
  left=$(find "$folder" -type f ! -perm -u+w | wc -l)
  if [ "$left" -ne 0 ] || ! grep -Eaq "^ Found ($files|$grouped) files? in 1 directory" "$work/out"
  then
    echo "wine.sh: $1 left $left files read-only, or did not count them all:" >&2
    tail -3 "$work/out" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "one folder of $files files under Wine ($(wine --version)), $runs runs, $(nproc) CPUs"
printf '%-22s %12s %12s %8s\n' "row" "this exe s" "before s" "ratio"
worst=0
for state in read-only "nothing set"; do
  seconds "$exe" "$state" >/dev/null
  [ -z "$before" ] || seconds "$before" "$state" >/dev/null
  now=()
  old=()
  for ((r = 0; r < runs; ++r)); do
    now+=("$(seconds "$exe" "$state")")
    [ -z "$before" ] || old+=("$(seconds "$before" "$state")")
  done
  n=$(printf '%s\n' "${now[@]}" | median)
  if [ -n "$before" ]; then
    o=$(printf '%s\n' "${old[@]}" | median)
    ratio=$(awk -v a="$n" -v b="$o" 'BEGIN { printf "%.2f", a / b }')
    printf '%-22s %12.2f %12.2f %8.2f\n' "$state" "$n" "$o" "$ratio"
    worst=$(awk -v a="$ratio" -v b="$worst" 'BEGIN { print (a > b) ? a : b }')
  else
    printf '%-22s %12.2f %12s %8s\n' "$state" "$n" "-" "-"
  fi
done
if [ -n "$before" ]; then
  if awk -v w="$worst" 'BEGIN { exit !(w <= 1.2) }'; then
    echo "goal met: at most 1.2 times the earlier exe (worst row $worst)"
  else
    echo "goal missed: the worst row is $worst times the earlier exe, above 1.2"
  fi
fi

#!/usr/bin/env bash
# Shows where `flagwipe TREE /S` spends its time, beside the floor walker on
# the same tree.
#
#   bash bench/profile.sh TREE [--dirty] [--old-kernel] [--skip strace|perf|callgrind]...
#
# Sections: system calls per entry (strace, counted from the full trace
# because strace -c leaves out calls it has no name for, such as
# getxattrat), perf stat, a perf sample profile of kernel and user code, and
# a callgrind profile of the user code with the title check's share and the
# allocations per entry. Without --dirty the tree is profiled as it is after
# a first, untimed run: nothing left to reset, the common re-run. With
# --dirty, a tree made by bench/run.sh (it notes shape and seed beside the
# tree) is put back into its dirty state before every profiled run, so that
# each one resets everything. With --old-kernel, the system calls are
# counted with the calls newer than Linux 5.6 refused (bench/oldkernel), as
# an older kernel or a container's filter refuses them.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

tree=""
skip=" "
dirty=0
old=()
while [ $# -gt 0 ]; do
  case "$1" in
    --skip) skip="$skip$2 "; shift 2 ;;
    --dirty) dirty=1; shift ;;
    --old-kernel) old=(oldkernel); shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) [ -z "$tree" ] || { echo "profile.sh: one tree only" >&2; exit 2; }; tree=$1; shift ;;
  esac
done
[ -n "$tree" ] && [ -d "$tree" ] || { echo "usage: bash bench/profile.sh TREE [--dirty] [--skip strace|perf|callgrind]" >&2; exit 2; }
tree=$(cd "$tree" && pwd)
cd "$repo"
wants() { [[ "$skip" != *" $1 "* ]]; }

packages=(g++ cmake make)
wants strace && packages+=(strace)
wants perf && packages+=(linux-perf)
wants callgrind && packages+=(valgrind)
bash scripts/ensure-packages.sh "${packages[@]}" >&2

build=$repo/build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLAGWIPE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target flagwipe floor_walker make_tree oldkernel >/dev/null
flagwipe=$build/flagwipe
floor=$build/bench/floor_walker
make_tree=$build/bench/make_tree

made=""
if [ "$dirty" -eq 1 ]; then
  [ -f "${tree%/}.made" ] || { echo "profile.sh: --dirty needs a tree made by bench/run.sh (${tree%/}.made)" >&2; exit 2; }
  read -r made_shape made_seed <"${tree%/}.made"
  made="--seed $made_seed $made_shape"
fi
# Puts a --dirty tree back into its dirty state; nothing otherwise.
restore() {
  [ -n "$made" ] || return 0
  # shellcheck disable=SC2086
  "$make_tree" --reuse --state dirty $made "$tree" 2>/dev/null
  sync -f "$tree"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run inside the tree's parent on its bare name, as a user would type it.
cd "$(dirname "$tree")"
tree=$(basename "$tree")

counts=$("$floor" -v "$tree" 2>&1)
entries=$(awk '{print $4}' <<<"$counts")
dirs=$(awk '{print $2}' <<<"$counts")
echo "tree $tree: $counts; nproc $(nproc)"
if [ "$dirty" -eq 0 ] && [ "$(awk '{print $6}' <<<"$counts")" != "0" ]; then
  echo "note: the tree has read-only entries; the untimed first run resets them, and the re-run is profiled"
fi
# One untimed pass of each, so that every profile finds a warm cache.
"$floor" "$tree"
"$flagwipe" "$tree" /S >/dev/null
restore

if wants strace; then
  echo
  echo "== system calls per entry ($entries entries)"
  [ ${#old[@]} -eq 0 ] || echo "(flagwipe with openat2, fchmodat2 and the *xattrat calls refused)"
  strace -f -qq -o "$work/flagwipe.trace" ${old[@]/#/$build/bench/} "$flagwipe" "$tree" /S >"$work/out.txt"
  restore
  strace -f -qq -o "$work/floor.trace" "$floor" "$tree"
  count_calls() {
    # A line is "PID name(args) = result"; calls strace has no name for are
    # shown by number: 0x1cf is setxattrat, 0x1d0 getxattrat.
    awk '{
      line = $0; sub(/^[0-9]+ +/, "", line)
      if (line !~ /^[a-z_0-9]+\(/) next
      name = substr(line, 1, index(line, "(") - 1)
      if (name == "syscall_0x1cf") name = "setxattrat"
      if (name == "syscall_0x1d0") name = "getxattrat"
      calls[name]++
      if (line ~ /= -1 E[A-Z]+/) errors[name]++
    } END { for (n in calls) print n, calls[n], errors[n] + 0 }' "$1"
  }
  count_calls "$work/flagwipe.trace" | sort >"$work/flagwipe.calls"
  count_calls "$work/floor.trace" | sort >"$work/floor.calls"
  join -a1 -a2 -e 0 -o 0,1.2,1.3,2.2,2.3 "$work/flagwipe.calls" "$work/floor.calls" |
    sort -k2,2nr | awk -v e="$entries" '
      BEGIN { printf "%-16s %10s %9s %9s %10s %9s %9s\n", "call", "flagwipe", "/entry", "errors", "floor", "/entry", "errors" }
      { printf "%-16s %10d %9.3f %9d %10d %9.3f %9d\n", $1, $2, $2 / e, $3, $4, $4 / e, $5; a += $2; b += $4 }
      END { printf "%-16s %10d %9.3f %9s %10d %9.3f\n", "total", a, a / e, "", b, b / e }'
  echo "standard output: $(wc -c <"$work/out.txt") bytes in $(grep -c '^[0-9]* *write(1,' "$work/flagwipe.trace" || true) writes"
fi

if wants perf; then
  echo
  echo "== perf stat"
  events=task-clock,page-faults,context-switches
  if perf stat -e instructions true >/dev/null 2>&1 &&
     ! perf stat -e instructions true 2>&1 | grep -q "not supported"; then
    events=$events,instructions,cycles
  else
    echo "(no hardware counters here: time and faults only)"
  fi
  for who in flagwipe floor; do
    if [ $who = flagwipe ]; then cmd=("$flagwipe" "$tree" /S); else cmd=("$floor" "$tree"); fi
    perf stat -e "$events" -o "$work/$who.stat" "${cmd[@]}" >/dev/null
    restore
    echo "-- $who"
    grep -E "task-clock|page-faults|context-switches|instructions|cycles|elapsed|user|sys" "$work/$who.stat" |
      sed 's/^ */   /'
  done

  echo
  echo "== perf samples of flagwipe (cpu-clock, kernel and user)"
  perf record -q -F 20000 -e cpu-clock -o "$work/perf.data" "$flagwipe" "$tree" /S >/dev/null 2>"$work/perf.err" || {
    cat "$work/perf.err"
  }
  restore
  echo "-- by binary"
  perf report -i "$work/perf.data" --stdio --sort dso 2>/dev/null | grep -v '^#' | grep -v '^$' | head -8 || true
  echo "-- by function (self), top 30"
  perf report -i "$work/perf.data" --stdio --sort dso,sym 2>/dev/null | grep -v '^#' | grep -v '^$' |
    head -30 || true
  echo "-- the title check (UpdateTitle, TimeOfDayText, the clock read) and the output, of all samples"
  perf report -i "$work/perf.data" --stdio --sort sym 2>/dev/null | grep -v '^#' |
    awk '/UpdateTitle|TimeOfDayText|ReadClock|clock_gettime|localtime|SetTitle/ { t += $1; print "   " $0 }
         /WriteLine|PutLine|PutShown|DirectoryLine|FlushOutput|WriteAll/ { w += $1; print "   " $0 }
         END { printf "   title check %.2f%%, output %.2f%%\n", t, w }'
fi

if wants callgrind; then
  echo
  echo "== callgrind (user code only; system calls are not counted)"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$flagwipe" "$tree" /S >/dev/null 2>"$work/cg.err"
  restore
  # Valgrind 3.19 answers the *xattrat calls (463 to 466) with ENOSYS, so
  # under it a program takes whatever way it has for kernels without them.
  echo "note: valgrind $(valgrind --version | sed 's/valgrind-//') may not know getxattrat; any fallback for older kernels is what runs here"
  echo "      (GetThroughProc below is that fallback: set it aside for a kernel that has getxattrat)"
  callgrind_annotate --inclusive=yes --threshold=100 "$work/cg.out" >"$work/cg.txt" 2>/dev/null
  total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' "$work/cg.txt")
  echo "instructions: $total, $(awk -v t="$total" -v e="$entries" 'BEGIN { printf "%.0f", t / e }') per entry"
  echo "-- inclusive share of the run's user instructions"
  for fn in Walk NextEntry EntryAttributes ReadValue GetThroughProc OpenListing CloseListing ResetAttributes \
            ClearAttributes UpdateTitle TimeOfDayText SetTitle BuildDirectoryLine AbbreviatePath AppendAbbreviated \
            FormatPlain AppendPlain WriteLine PlaceDir EmptyDir DirEntry; do
    awk -v fn="$fn" -v total="$total" '
      /file:function/ { on = 1; next }
      on && /^-+$/ { next }
      on && NF == 0 { exit }
      on && ($0 ~ ("[:]" fn "(\\[abi:cxx11\\])?\\(") || $0 ~ ("[:]\\(anonymous namespace\\)::" fn "\\(")) {
        ir = $1; gsub(",", "", ir)
        printf "   %-18s %14s %7.2f%%\n", fn, $1, 100 * ir / total; exit }' "$work/cg.txt"
  done
  echo "-- calls (all callers): count, per entry, per directory, function"
  awk -v e="$entries" -v d="$dirs" '
    function reg(s,   id, rest) {
      if (match(s, /^\([0-9]+\)/)) { id = substr(s, RSTART, RLENGTH); rest = substr(s, RLENGTH + 2); if (rest != "") names[id] = rest; return id }
      names[s] = s; return s
    }
    /^fn=/ { reg(substr($0, 4)) }
    /^cfn=/ { callee = reg(substr($0, 5)) }
    /^calls=/ { split(substr($0, 7), a, " "); calls[callee] += a[1] }
    END {
      for (id in calls) {
        n = names[id]
        if (n ~ /^(malloc|free|realloc|calloc)$/ || n ~ /^operator (new|delete)/ ||
            n ~ /^(UpdateTitle|TimeOfDayText|SetTitle|ResetAttributes|NextEntry|OpenListing|WriteLine|FormatPlain|AbbreviatePath)\(/ ||
            n ~ /clock_gettime|localtime_r|fstatat|getxattr|readdir|syscall$/)
          printf "%12d %9.3f %9.2f   %s\n", calls[id], calls[id] / e, calls[id] / d, substr(n, 1, 80)
      }
    }' "$work/cg.out" | sort -rn | sed 's/^/   /'
  echo "-- top 20 by inclusive instructions"
  awk '/file:function/ { on = 1; next } on && /^-+$/ { next } on && NF == 0 { exit } on' "$work/cg.txt" | grep -v 'below main\|ld-linux\|libc-start\|main.cpp:main\|run.cpp:Run' | head -20 |
    sed -E 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/string/g' | cut -c1-150 || true
fi

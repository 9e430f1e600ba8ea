#!/usr/bin/env bash
# Many directories waiting deep down: a chain DEEP long of 255-byte names,
# WIDE directories of 255-byte names at its bottom, and one more below each
# of those. Holding every waiting directory as its whole path would take
# WIDE times DEEP times 256 bytes (51 MB here, 2 GB for 20,000 below 400);
# held as parent and name, the run's peak resident memory stays small. The
# peak comes from the kernel's own accounting (bench/timeit, wait4).
# Usage: bash widedeep.sh /path/to/flagwipe [TIMEIT]
# WIDE, DEEP and LIMIT_MIB (the most peak memory allowed) may be set.
set -u

TIMEIT=$(realpath -m "${2:-$(dirname "$(realpath "$1")")/bench/timeit}")
. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
WIDE=${WIDE:-2000}
DEEP=${DEEP:-100}
LIMIT_MIB=${LIMIT_MIB:-16}
begin "$1"

[ -x "$TIMEIT" ] || { echo "SKIP: no timer at $TIMEIT (built with the bench programs)"; exit 77; }
for runtime in __asan_init __hwasan_init __msan_init __tsan_init; do
  if grep -qa "$runtime" "$BIN"; then
    echo "SKIP: $BIN is a sanitizer build ($runtime); its memory is not the program's"
    exit 77
  fi
done

# name C I: a 255-byte name, I then C repeated.
perl -e '
  my ($deep, $wide) = @ARGV;
  sub name { my ($c, $i) = @_; my $n = "$i"; $n . ($c x (255 - length $n)) }
  mkdir "T" or die; chdir "T" or die;
  for my $d (1 .. $deep) { my $n = name("c", $d); mkdir $n or die "mkdir: $!"; chdir $n or die }
  for my $w (1 .. $wide) { my $n = name("w", $w); mkdir $n or die "mkdir: $!"; mkdir "$n/g" or die }
' "$DEEP" "$WIDE" || { echo "FAIL: could not build the tree"; exit 1; }

name() {
  local n=$2
  while [ "${#n}" -lt 255 ]; do n+=$1; done
  printf '%s' "$n"
}

"$TIMEIT" --record times --label wide --stdout raw -- setsid "$BIN" T /S
status=$?
read -r _ wall _ _ rss _ <times
[ "$status" -eq 0 ] || fail "exit status $status"

# The expected lines: the chain, then the bottom's directories in listing
# order, then the one below each of them. The bottom's names are read by
# perl from inside the bottom itself: its path is too long to name.
mapfile -t bottom < <(perl -e '
  my $deep = shift; chdir "T" or die;
  for my $d (1 .. $deep) { my $n = "$d" . ("c" x (255 - length "$d")); chdir $n or die }
  opendir(my $h, ".") or die; print "$_\n" for grep { !/^\.\.?$/ } readdir $h' "$DEEP")
[ "${#bottom[@]}" -eq "$WIDE" ] || fail "the bottom holds ${#bottom[@]} directories, expected $WIDE"
{
  lines "${HEAD[@]}"
  path=T
  for ((d = 1; d <= DEEP; ++d)); do
    dirline "$path" 0
    printf '\r\n'
    path+=/$(name c "$d")
  done
  dirline "$path" 0
  printf '\r\n'
  for n in "${bottom[@]}"; do
    dirline "$path/$n" 0
    printf '\r\n'
  done
  for n in "${bottom[@]}"; do
    dirline "$path/$n/g" 0
    printf '\r\n'
  done
  total=$((DEEP + 1 + 2 * WIDE))
  lines " Found 0 files in $(grouped "$total") directories." \
    "$RUNTIME"
} >expected
normalize <raw >actual
same "wide and deep" expected actual

echo "$WIDE directories waiting $DEEP deep, 255-byte names: peak RSS $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB, $wall s"
[ "$rss" -le $((LIMIT_MIB * 1024)) ] || fail "peak RSS $rss KiB is more than $LIMIT_MIB MiB"

finish "all wide and deep cases passed"

#!/usr/bin/env bash
# Hostile input to the real binary: 10,000-byte arguments, every control
# byte, invalid UTF-8, "*" and "?" in names and arguments, names of 255
# bytes, a start path of 4,000 bytes and paths beyond the 4,096 a system
# call takes. Each gives one exact outcome, and nothing changes that the
# outcome does not name. Usage: bash badinput.sh /path/to/flagwipe
set -u
set -f
# Lengths and padding count bytes, whatever the names hold.
export LC_ALL=C

. "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
begin "$1"

# ---- Arguments that name nothing the binary may walk.
A10000=$(repeat a 10000)
SWITCHES_WORD=$(repeat /S 5000)
SWITCHES_WORDS=()
for ((i = 0; i < 5000; i++)); do SWITCHES_WORDS+=(/S); done
KEPT_SWITCHES=$(printf '/S %.0s' {1..4998})/S
CONTROL=$(printf "$(printf '\\%03o' {1..31} 127)")
CONTROL_SHOWN=$(repeat '?' 8)$'\t'$(repeat '?' 23)
run_case "10,000-byte argument" 1 "$A10000" -- "$BANNER" "$(notfound "$A10000")"
run_case "10,000 bytes ending in ?" 0 "${A10000:1}?" -- "$BANNER" "${HELP[@]}"
# A word is the switch only when it is exactly "/S"; inside a longer word
# every "/" is a separator.
run_case "one word of 5,000 switches" 1 "$SWITCHES_WORD" -- "$BANNER" "$(notfound "$SWITCHES_WORD")"
run_case "5,000 switch words" 1 "${SWITCHES_WORDS[@]}" -- "$BANNER" "$(notfound "$KEPT_SWITCHES")"
# Every control byte but the tab reaches the output as "?"; a line break in
# the argument must not break the line.
run_case "every control byte" 1 "$CONTROL" -- "$BANNER" "$(notfound "$CONTROL_SHOWN")"
# Bytes that are not UTF-8 reach the output as "?", one for one: an 8-bit
# terminal would read some of them as controls.
run_case "invalid UTF-8" 1 $'\xc3(\xa0\xff' -- "$BANNER" "$(notfound '?(??')"

# A directory that is really called "dir*" is still refused: no path with a
# wildcard reaches the system.
mkdir 'dir*' && touch 'dir*/ro' && chmod 444 'dir*/ro'
run_case "asterisk in the start path" 1 'dir*' /S -- "$BANNER" "$(notfound 'dir*')"
modes "asterisk in the start path" 'dir*/ro=444'

# ---- A start path of exactly 4,000 bytes, with 255-byte names, and paths
# below it past the system's 4,096.
N255=$(repeat n 255)
D255=$(repeat d 255)
START=L
for _ in {1..15}; do START+=/$N255; done
START+=/$(repeat m 158)
[ "${#START}" -eq 4000 ] || fail "fixture: start path is ${#START} bytes, expected 4000"
mkdir -p "$START" || exit 1
(cd "$START" && mkdir "$D255" && touch "$N255" "$D255/f" "$D255/a*b" &&
  chmod 444 "$N255" "$D255/f" "$D255/a*b" && chmod 555 "$D255") || exit 1
# Past the limit as an argument: not a directory the system can name.
run_case "start path past 4,096 bytes" 1 "$START/$D255" -- "$BANNER" "$(notfound "$START/$D255")"
modes "start path past 4,096 bytes" -C "$START" "$N255=444" "$D255=555" "$D255/f=444"
# Nor through "." in such a directory: the current directory is read whole,
# and refused as a start all the same.
RUN_IN=$START/$D255
run_case "period past 4,096 bytes" 1 . -- "$BANNER" "$(notfound "$WORK/$START/$D255")"
RUN_IN=.
modes "period past 4,096 bytes" -C "$START" "$D255/f=444" "$D255/a*b=444"
# The failure line shows the whole path, 4,260 bytes, never shortened.
run_case "4,000-byte start" 0 "$START" /S -- "${HEAD[@]}" "$(dirline "$START" 1)" \
  "Error: failed to change \"$START/$D255/a*b\"" "$(dirline "$START/$D255" 2)" \
  " Found 3 files in 2 directories." " Removed 3 attributes" "$ERRORS1" "$RUNTIME"
modes "4,000-byte start" -C "$START" "$N255=644" "$D255=755" "$D255/f=644" "$D255/a*b=444"

# ---- "*" and "?" in names: such an entry cannot be reset and such a
# directory cannot be listed (it still counts); everything else is.
mkdir -p Q/'s*t' Q/'q?'
touch Q/'a*b' Q/'c?d' Q/plain Q/'s*t'/in Q/'q?'/in
chmod 444 Q/'a*b' Q/'c?d' Q/plain Q/'s*t'/in Q/'q?'/in
chmod 555 Q/'s*t' Q/'q?'
FAILED=()
while IFS= read -r name; do
  case $name in
    . | .. | plain) ;;
    *) FAILED+=("Error: failed to change \"Q/$name\"") ;;
  esac
done < <(ls -f Q)
run_case "wildcards in names" 0 Q /S -- "${HEAD[@]}" "${FAILED[@]}" "$(dirline Q 3)" \
  " Found 3 files in 3 directories." " Removed 1 attribute" \
  " Found 4 errors. This may be due to active files or directories." "$RUNTIME"
modes "wildcards in names" 'Q/a*b=444' 'Q/c?d=444' Q/plain=644 'Q/s*t=555' 'Q/s*t/in=444' \
  'Q/q?=555' 'Q/q?/in=444'

# ---- Bytes that are not UTF-8 are names like any other, walked and reset,
# and shown with "?" for each such byte.
mkdir -p U/$'\xc3('
touch U/$'\xff\xfe' U/$'\xc3('/$'\x80'
chmod 444 U/$'\xff\xfe' U/$'\xc3('/$'\x80'
chmod 555 U/$'\xc3('
run_case "invalid UTF-8 names" 0 U /S -- "${HEAD[@]}" "$(dirline U 1)" "$(dirline 'U/?(' 1)" \
  " Found 2 files in 2 directories." " Removed 3 attributes" "$RUNTIME"
modes "invalid UTF-8 names" U/$'\xff\xfe=644' U/$'\xc3(=755' U/$'\xc3(/\x80=644'

# ---- Control bytes in a start path the user typed: it is walked (the user
# named it), shown with "?".
CTL=$'C\x01\n\x7f'
mkdir "$CTL" && touch "$CTL/ro" && chmod 444 "$CTL/ro"
run_case "control bytes in the start path" 0 "$CTL" -- "${HEAD[@]}" "$(dirline 'C???' 1)" \
  " Found 1 file in 1 directory." " Removed 1 attribute" "$RUNTIME"
modes "control bytes in the start path" "$CTL/ro=644"

finish "all bad-input cases passed"

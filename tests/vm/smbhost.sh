# The host's side of the SMB shares in the test machine (tests/vm/smb.sh
# runs the server and the walks there); sourced by run.sh after
# tests/e2e/lib, never run on its own.
# smb_plan PLAN VERSION TOOLS: the scratch disk the servers keep their
# shares and their own directories on, added to the machine's plan: Samba,
# and ksmbd on a kernel whose ksmbd serves (Linux 6.1's oopses on the first
# CREATE), with ksmbd-tools unpacked into the folder TOOLS (never
# installed: the package removes samba).
# smb_check: once the machine has stopped, each case of results/smb:
# the output exact, and what the client, smbclient's allinfo and the value
# the server keeps on the disk say of every entry, before and after the
# walk; then the cost of a clean run on each server.

# Words are compared without FILE_ATTRIBUTE_NORMAL, which the client and
# allinfo show for a file with no attribute and Samba does not store.
SMB_CLEARED=$((0x27)) SMB_NORMAL=$((0x80))

# smb_ksmbd_runs VERSION: whether the kernel's ksmbd serves (6.12 on).
smb_ksmbd_runs() {
  local major=${1%%.*} minor=${1#*.}
  minor=${minor%%[.-]*}
  [ "$major" -gt 6 ] || { [ "$major" -eq 6 ] && [ "$minor" -ge 12 ]; }
}

smb_plan() {
  local plan=$1 version=$2 tools=$3 servers=samba deb
  mkdir -p smb-disk
  if ! smb_ksmbd_runs "$version"; then
    echo "smb: $version: no ksmbd on this kernel (its ksmbd oopses); Samba alone"
  else
    if [ ! -x "$tools/usr/libexec/ksmbd.tools" ]; then
      rm -rf "$tools" && mkdir -p "$tools/fetch"
      (cd "$tools/fetch" && apt-get download -qq ksmbd-tools 2>&1 |
        grep -v '^W: Download is performed unsandboxed' || true)
      deb=$(find "$tools/fetch" -name 'ksmbd-tools_*.deb' | head -n 1)
      [ -z "$deb" ] || dpkg-deb -x "$deb" "$tools"
      rm -rf "$tools/fetch"
    fi
    if [ -x "$tools/usr/libexec/ksmbd.tools" ]; then
      servers=samba,ksmbd
      mkdir -p smb-disk/ksmbd && cp "$tools/usr/libexec/ksmbd.tools" smb-disk/ksmbd/
    else
      echo "smb: ksmbd-tools could not be fetched: ksmbd not tried"
    fi
  fi
  truncate -s 512M smb.img && mkfs.ext4 -q -d smb-disk smb.img
  rm -rf smb-disk
  echo "smb ext4 $servers root smb" >>"$plan"
}

# smb_rule RUNNER OPTIONS: what a walk does to an entry that carries one of
# the four: "reset"; "failed" for a user who may not write; "unseen" on
# SMB1 with the unix extensions, where the client gives no word.
smb_rule() {
  if [ "$1" != root ]; then echo failed
  elif [[ ,$2, == *,vers=1.0,* && ,$2, != *,nounix,* ]]; then echo unseen
  else echo reset; fi
}

# smb_words PREFIX: "PATH WORD" for every entry, in the tree's order, one
# file per view: PREFIX.client-words, PREFIX.allinfo-words,
# PREFIX.stored-words, and the times allinfo gives, PREFIX.times.
smb_words() {
  local prefix=$1 path word n=0
  local -a paths=() attrs=() creates=() writes=()
  while read -r path word; do paths+=("$path"); done <"$prefix.stored"
  while read -r _ path word _; do
    printf '%s %08x\n' "$path" $((0x$word & ~SMB_NORMAL))
  done <"$prefix.client" | sort >"$prefix.client-words"
  while read -r path word; do
    [ "$word" = none ] || word=$(printf '%08x' $((0x$word & ~SMB_NORMAL)))
    printf '%s %s\n' "$path" "$word"
  done <"$prefix.stored" | sort >"$prefix.stored-words"
  mapfile -t attrs < <(sed -n 's/^attributes:.*(\([0-9a-f]*\))$/\1/p' "$prefix.allinfo")
  mapfile -t creates < <(grep '^create_time:' "$prefix.allinfo")
  mapfile -t writes < <(grep '^write_time:' "$prefix.allinfo")
  if [ "${#attrs[@]}" -ne "${#paths[@]}" ] || [ "${#creates[@]}" -ne "${#paths[@]}" ]; then
    fail "smb: $prefix: allinfo answered for ${#attrs[@]} of ${#paths[@]} entries"
  fi
  for ((n = 0; n < ${#paths[@]}; n++)); do
    printf '%s %08x\n' "${paths[$n]}" $((0x${attrs[$n]:-ffffffff} & ~SMB_NORMAL))
  done | sort >"$prefix.allinfo-words"
  for ((n = 0; n < ${#paths[@]}; n++)); do
    printf '%s %s %s\n' "${paths[$n]}" "${creates[$n]:-}" "${writes[$n]:-}"
  done | sort >"$prefix.times"
}

# smb_expect NAME RULE: from the listing order the client gave and the words
# Samba kept before the walk, the exact output (NAME.expected) and the word
# each view must give after it (NAME.after-words).
smb_expect() {
  local name=$1 rule=$2 prefix=results/smb/$1.before kind path word dir files
  local total=0 dirs=0 changed=0 errors=0 i=0 entry parent
  local -A stored=() after=()
  local -a queue=("") order=()
  while read -r path word; do stored[$path]=$word; done <"$prefix.stored-words"
  mapfile -t order <"$prefix.client"
  {
    lines "${HEAD[@]}"
    while [ "$i" -lt "${#queue[@]}" ]; do
      dir=${queue[$i]} files=0
      for entry in "${order[@]}"; do
        read -r kind path _ <<<"$entry"
        parent=""
        [[ $path == */* ]] && parent=${path%/*}
        [ "$parent" = "$dir" ] || continue
        if [ "$kind" = d ]; then queue+=("$path"); else files=$((files + 1)); fi
        word=$((0x${stored[$path]}))
        after[$path]=${stored[$path]}
        if [ $((word & SMB_CLEARED)) -ne 0 ]; then
          case $rule in
          reset) changed=$((changed + 1)) after[$path]=$(printf '%08x' $((word & ~SMB_CLEARED))) ;;
          failed) errors=$((errors + 1)) && lines "Error: failed to change \"t/$path\"" ;;
          esac
        fi
      done
      total=$((total + files)) dirs=$((dirs + 1)) i=$((i + 1))
      lines "$(dirline "t${dir:+/$dir}" "$files")"
    done
    lines " Found $(grouped "$total") files in $(grouped "$dirs") directories."
    [ "$changed" -eq 0 ] || lines " Removed $(grouped "$changed") attributes"
    [ "$errors" -eq 0 ] || lines " Found $errors errors. This may be due to active files or directories."
    lines "$RUNTIME"
  } >"results/smb/$name.expected"
  for path in "${!after[@]}"; do printf '%s %s\n' "$path" "${after[$path]}"; done |
    sort >"results/smb/$name.after-words"
}

smb_check() {
  local server case name runner options rule r view none servers
  servers=$(awk '$1 == "smb" { print $3 }' plan)
  if [ -n "${KERNEL:-}" ] && smb_ksmbd_runs "$KERNEL" && [[ ,$servers, != *,ksmbd,* ]]; then
    fail "smb: ksmbd was not tried on a kernel that runs it"
  fi
  for server in ${servers//,/ }; do
    grep -q "^$server " results/smb/cases 2>/dev/null ||
      fail "smb: $server: no case ran in the machine: $(grep -a "smb: $server" results/smb.log | tail -n 1)"
  done
  [ -s results/smb/cases ] || { tail -n 20 results/smb.log 2>/dev/null; return; }
  while read -r server case runner options; do
    [ -n "$case" ] || continue
    name=$server-$case
    r=results/smb/$name
    rule=$(smb_rule "$runner" "$options")
    [ -f "$r.rc" ] || { fail "smb: $name: no walk in the machine"; continue; }
    [ "$(cat "$r.rc")" = 0 ] || fail "smb: $name: exit status $(cat "$r.rc")"
    [ -s "$r.err" ] && fail "smb: $name: wrote to stderr: $(head -c 200 "$r.err")"
    smb_words "$r.before"
    smb_words "$r.after"
    # Before the walk: the three views agree; the entries carry the
    # attributes; where the client gives no word, it reads 0 throughout.
    same "smb: $name: allinfo before = stored" "$r.before.stored-words" "$r.before.allinfo-words"
    if [ "$rule" = unseen ]; then
      grep -qv ' 00000000$' "$r.before.client-words" "$r.after.client-words" &&
        fail "smb: $name: the client gave a word"
    else
      same "smb: $name: client before = stored" "$r.before.stored-words" "$r.before.client-words"
    fi
    grep -q ' 00000027$' "$r.before.stored-words" || fail "smb: $name: the tree was not made"
    smb_expect "$name" "$rule"
    normalize <"$r.out" >"$r.actual"
    same "smb: $name: output" "$r.expected" "$r.actual"
    for view in stored allinfo client; do
      [ "$view" = client ] && [ "$rule" = unseen ] && continue
      same "smb: $name: $view after" "$r.after-words" "$r.after.$view-words"
    done
    same "smb: $name: create and write times" "$r.before.times" "$r.after.times"
    # A file left with no attribute is stored as the server stores a file
    # that a client gave none.
    if [ "$rule" = reset ]; then
      none=$(awk '$1 == "f_0.txt" { print $2 }' "$r.before.stored")
      awk -v none="$none" 'FNR == NR { if ($1 == "f") file[$2] = 1; next }
        FILENAME ~ /after-words$/ { if ($2 == "00000000" && file[$1]) bare[$1] = 1; next }
        bare[$1] && $2 != none { print $1 " " $2 }' "$r.before.client" "$r.after-words" \
        "$r.after.stored" >"$r.not-bare"
      [ -s "$r.not-bare" ] && fail "smb: $name: stored otherwise than $none: $(head -n 3 "$r.not-bare")"
    fi
    echo "smb: $name: $(grep -c . "$r.after-words") entries checked"
  done <results/smb/cases
  for server in ${servers//,/ }; do smb_cost "$server"; done
}

# smb_cost SERVER: the cost of a clean run per entry, files and folders,
# from the machine's uptime: the best of three, each after find's stat of
# every entry.
smb_cost() {
  local times=results/smb/$1-cost.times entries=$((20 * 100 + 21)) best stat
  if ! grep -aq "^ Found 2,000 files in 21 directories."$'\r'"\$" "results/smb/$1-cost.out" 2>/dev/null; then
    fail "smb: $1: the clean run did not walk the tree"
    return
  fi
  best=$(awk '{ t = ($4 - $3) * 1000000 } NR == 1 || t < b { b = t } END { printf "%d", b }' "$times")
  stat=$(awk '{ t = ($3 - $2) * 1000000 } NR == 1 || t < b { b = t } END { printf "%d", b }' "$times")
  echo "cost: ${KERNEL:+$KERNEL: }smb: $1: a clean run $((best / 1000)) ms for $entries entries," \
    "$((best / entries)) us per entry; find's stat of each $((stat / entries)) us"
}

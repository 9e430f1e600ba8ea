# The checks inside the test machine, run by init under busybox sh; every
# result goes to /results for the host to compare once the machine stopped.
# /plan holds one volume a line: SERIAL FSTYPE OPTIONS RUNNER ACTION, with
# "-" for no options; the disk is the one whose serial is SERIAL.
# ACTION wipe: one run over the volume by RUNNER (root, owner, other), with
#   the modes before and after, and after a fresh mount.
# ACTION make: an exFAT tree made here (no host tool writes exFAT), a
#   folder's read-only bit set in its entry by exfat_attr, then as wipe,
#   with that folder's attributes read from the disk after the run.
# ACTION fault: one run by root, the volume remounted read-only once the
#   walk has reset OPTIONS (a file), which is then mounted without options.
# ACTION cost: clean runs over a large tree, timed; on FAT beside the
#   floor's (fat_floor).
# ACTION e2e: the ext4 volume as /tmp of the host's root, shared read-only,
#   and the end-to-end scripts named in OPTIONS (a comma between them) run
#   in a chroot there, from the worktree named by /repo; the volume of
#   serial e2efat, where there is one, mounted in it for them
#   (FLAGWIPE_FAT_VOLUME).
# ACTION spare: nothing; the volume is there for another action.
R=/results

device_of() {
  for block in /sys/block/vd*; do
    [ "$(cat "$block/serial" 2>/dev/null)" = "$1" ] && { echo "/dev/${block##*/}"; return; }
  done
}

mount_volume() { # SERIAL FSTYPE OPTIONS
  dev=$(device_of "$1")
  [ -n "$dev" ] || { echo "VM: no disk with serial $1"; return 1; }
  mkdir -p "/mnt/$1"
  if [ "$3" = - ]; then mount -t "$2" "$dev" "/mnt/$1"; else mount -t "$2" -o "$3" "$dev" "/mnt/$1"; fi
}

as_runner() { # RUNNER COMMAND...
  who=$1
  shift
  if [ "$who" = root ]; then "$@"; else su -s /bin/sh "$who" -c "$*"; fi
}

modes() { (cd /mnt && find "$1" -exec stat -c '%a %n' {} \;) | sort; }

uptime_cs() { read -r up _ </proc/uptime; echo "${up%.*}${up#*.}"; }

grep -v nodev /proc/filesystems | tr -d '\t' >"$R/filesystems"
while read -r serial fs options runner action; do
  case $serial in ''|'#'*) continue ;; esac
  echo "VM: $serial ($fs, $options, $runner, $action)"
  mount_options=$options
  case $action in e2e|fault) mount_options=- ;; esac
  mount_volume "$serial" "$fs" "$mount_options" || continue
  case $action in
  make)
    # Read-only is all an exFAT tree can be given here: the mode.
    # A folder read-only only in its directory entry, as a volume written
    # elsewhere holds one: no driver here keeps that bit.
    (cd "/mnt/$serial" && mkdir sub ro-dir && echo one >ro-file && echo two >rw-file &&
      echo three >sub/ro-inner && chmod a-w ro-file sub/ro-inner ro-dir)
    umount "/mnt/$serial" && exfat_attr "$(device_of "$serial")" ro-dir 0x01 >"$R/$serial.made" &&
      mount_volume "$serial" "$fs" "$mount_options" ;;
  esac
  case $action in
  wipe|make)
    modes "$serial" >"$R/$serial.before"
    (cd /mnt && as_runner "$runner" /bin/flagwipe "$serial" /S) >"$R/$serial.out" 2>"$R/$serial.err"
    echo $? >"$R/$serial.rc"
    modes "$serial" >"$R/$serial.after"
    umount "/mnt/$serial" || continue
    [ "$action" = make ] && exfat_attr "$(device_of "$serial")" ro-dir 0 >"$R/$serial.ro-dir"
    mount_volume "$serial" "$fs" "$mount_options" && modes "$serial" >"$R/$serial.remounted" ;;
  fault)
    (cd /mnt && /bin/flagwipe "$serial" /S) >"$R/$serial.out" 2>"$R/$serial.err" &
    run=$!
    # vfat shows a file's read-only bit in its mode.
    while kill -0 "$run" 2>/dev/null &&
      [ "$(stat -c %a "/mnt/$serial/$options" 2>/dev/null)" = 555 ]; do :; done
    # A change in flight makes the remount busy: it is tried again.
    until mount -o remount,ro "/mnt/$serial" 2>/dev/null; do
      kill -0 "$run" 2>/dev/null || break
    done
    grep -q " /mnt/$serial vfat ro," /proc/mounts && echo mid-run >"$R/$serial.remount"
    wait "$run"
    echo $? >"$R/$serial.rc" ;;
  cost)
    # Beside each run, what stat of every entry alone costs there (and on FAT
    # the floor); the best of five counts.
    for round in 1 2 3 4 5; do
      start=$(uptime_cs)
      (cd /mnt && /bin/flagwipe "$serial" /S) >"$R/$serial.out"
      middle=$(uptime_cs)
      find "/mnt/$serial" -type f | wc -l >"$R/$serial.found"
      end=$(uptime_cs)
      floor=0
      if [ "$fs" = vfat ]; then
        /bin/fat_floor "/mnt/$serial" >"$R/$serial.floor"
        floor=$(($(uptime_cs) - end))
      fi
      echo "$round $((middle - start)) $((end - middle)) $floor" >>"$R/$serial.times"
    done ;;
  e2e)
    # Host paths, read from the share itself.
    # Nothing changes on the host's side while it is shared, so the guest
    # may cache what it reads, and programs start faster.
    mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /host ||
      continue
    umount "/mnt/$serial"
    # The scripts' scratch space: the work volume, mounted on the first
    # usual place that does not hide the clone (which may well be in /tmp).
    repo=$(cat /repo)
    scratch=""
    for dir in /tmp /var/tmp /mnt /srv /media /opt; do
      [ -d "/host$dir" ] || continue
      case "$repo/" in "$dir"/*) continue ;; esac
      scratch=$dir
      break
    done
    [ -n "$scratch" ] || continue
    mount -t "$fs" "$(device_of "$serial")" "/host$scratch" && chmod 1777 "/host$scratch" || continue
    mount -t proc proc /host/proc
    mount -t sysfs sysfs /host/sys
    mount -t devtmpfs devtmpfs /host/dev
    ln -sf /proc/self/fd /host/dev/fd
    fat=$(device_of e2efat)
    fatvol=""
    if [ -n "$fat" ] && mkdir -p "/host$scratch/fat-volume" &&
      mount -t vfat "$fat" "/host$scratch/fat-volume"; then
      fatvol=$scratch/fat-volume
    fi
    echo 1 >/proc/sys/fs/protected_hardlinks
    echo 1 >/proc/sys/fs/protected_symlinks
    for script in $(echo "$options" | tr ',' ' '); do
      # Each program starts slowly in an emulated machine: the link race
      # runs the fewest rounds it allows.
      chroot /host /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TMPDIR="$scratch" \
        FLAGWIPE_LINKRACE_ROUNDS=2 FLAGWIPE_FAT_VOLUME="$fatvol" \
        /bin/bash -c 'cd "$1" && bash "tests/e2e/$2.sh" build/flagwipe' - "$repo" "$script" \
        >"$R/e2e-$script.log" 2>&1 </dev/null
      echo $? >"$R/e2e-$script.rc"
    done
    uname -r >"$R/e2e-kernel"
    continue ;;
  esac
  umount "/mnt/$serial"
done </plan
echo "VM: done"

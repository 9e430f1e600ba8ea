# SMB shares in the test machine, run by guest.sh under busybox sh: Samba's
# smbd from the host's root (shared read-only), its configuration and every
# directory it writes on the scratch disk, served on the machine's own
# loopback and mounted with the kernel's client. For each case below the
# tree is made afresh, read three ways (the client, smbclient's allinfo,
# the value on the disk), walked by RUNNER, then read three ways again
# after a fresh mount; the host compares (tests/vm/smbhost.sh), and reads
# the cases from /results/smb/cases.
# Usage: sh /smb.sh DEVICE (the scratch disk, ext4).
dev=$1
# NAME RUNNER MOUNT-OPTIONS. SMB1 has the unix extensions unless nounix.
CASES="
v311 root vers=3.1.1
v30 root vers=3.0
v21 root vers=2.1
v10 root vers=1.0,nounix
v10unix root vers=1.0
actimeo root vers=3.1.1,actimeo=0
other other vers=3.1.1"
R=/results/smb
H=/host
M=/tmp/m      # the client's mount, as the chroot sees it
SHARE=/tmp/share
PW=flagwipe
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot $H || exit 1
mount -t ext4 "$dev" $H/tmp || exit 1
mount -t proc proc $H/proc
mount -t sysfs sysfs $H/sys
mount -t devtmpfs devtmpfs $H/dev
ip link set lo up
host() { chroot $H /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C "$@"; }

S=$H/tmp
mkdir -p $S/private $S/lock $S/state $S/cache $S/pid $S/ncalrpc $S/binddns $S/log $S/m $S/share
cp /smbtree.py $S/smbtree.py
cat >$S/smb.conf <<EOF
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  server min protocol = NT1
  private dir = /tmp/private
  lock directory = /tmp/lock
  state directory = /tmp/state
  cache directory = /tmp/cache
  pid directory = /tmp/pid
  ncalrpc dir = /tmp/ncalrpc
  binddns dir = /tmp/binddns
  log file = /tmp/log/smbd.log
  passdb backend = tdbsam
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  store dos attributes = yes
  ea support = yes
[share]
  path = $SHARE
  read only = no
EOF
printf '%s\n%s\n' $PW $PW | host smbpasswd -c /tmp/smb.conf -a -s root >$R/smbpasswd.log 2>&1
mkdir -p $R
echo "$CASES" >$R/cases
host smbd -s /tmp/smb.conf -l /tmp/log --foreground >$R/smbd.log 2>&1 &
smbd=$!

mount_share() { # OPTIONS
  mount -t cifs //127.0.0.1/share $H$M -o "username=root,password=$PW,$1"
}
# smbclient's view of every entry of the tree, one session for all.
allinfo() { # OUT
  commands=""
  for path in $(host python3 /tmp/smbtree.py paths -); do commands="$commands allinfo \"t/$path\";"; done
  host smbclient //127.0.0.1/share -U "root%$PW" -m SMB3 -c "$commands" >"$1" 2>&1
}
# The three views, after a fresh mount with the case's options.
views() { # OPTIONS PREFIX
  mount_share "$1" || { echo "VM: smb: no mount with $1"; return 1; }
  host python3 /tmp/smbtree.py client $M/t >"$2.client" 2>&1
  umount $H$M
  allinfo "$2.allinfo"
  host python3 /tmp/smbtree.py stored $SHARE/t >"$2.stored" 2>&1
}

up=""
for try in $(seq 60); do
  if mount_share vers=3.1.1 2>/dev/null; then up=1; umount $H$M; break; fi
  sleep 1
done
if [ -n "$up" ]; then
  while read -r name runner options; do
    case $name in ''|'#'*) continue ;; esac
    echo "VM: smb: $name ($runner, $options)"
    rm -rf $S/share/t
    # The words are set through a mount that has them: SMB 3.1.1.
    mount_share vers=3.1.1 && mkdir $H$M/t && host python3 /tmp/smbtree.py make $M/t \
      >$R/$name.make 2>&1
    umount $H$M
    views "$options" $R/$name.before || continue
    mount_share "$options"
    if [ "$runner" = root ]; then
      (cd $H$M && /bin/flagwipe t /S) >$R/$name.out 2>$R/$name.err
    else
      su -s /bin/sh "$runner" -c "cd $H$M && /bin/flagwipe t /S" >$R/$name.out 2>$R/$name.err
    fi
    echo $? >$R/$name.rc
    umount $H$M
    views "$options" $R/$name.after
  done <$R/cases
  # The cost of a clean run per entry on a share, the best of three, beside
  # what a stat of every entry alone costs there: a tree made on the
  # server's disk, which gives its entries no attribute.
  rm -rf $S/share/t
  for d in $(seq 20); do
    mkdir -p $S/share/cost/dir$d
    for f in $(seq 100); do : >$S/share/cost/dir$d/file$f; done
  done
  mount_share vers=3.1.1
  for round in 1 2 3; do
    start=$(cut -d' ' -f1 /proc/uptime)
    (cd $H$M && /bin/flagwipe cost /S) >$R/cost.out
    middle=$(cut -d' ' -f1 /proc/uptime)
    find $H$M/cost -type f | wc -l >$R/cost.found
    echo "$round $start $middle $(cut -d' ' -f1 /proc/uptime)" >>$R/cost.times
  done
  umount $H$M
else
  echo "VM: smb: the server never answered"
fi
# smbd runs in a process group of its own, its helpers with it.
kill -TERM -$smbd
wait $smbd
cp $S/log/smbd.log $R/smbd-log.txt 2>/dev/null
for try in 1 2 3 4 5 6 7 8 9 10; do
  umount $H/dev $H/sys $H/proc $H/tmp 2>/dev/null
  umount $H 2>/dev/null && break
  sleep 1
done

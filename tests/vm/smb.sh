# SMB shares in the test machine, run by guest.sh under busybox sh. Each
# server runs inside the machine and serves a share from the scratch disk
# on the machine's own loopback, mounted there with the kernel's client:
# - samba: smbd from the host's root (shared read-only), its configuration
#   and every directory it writes on the scratch disk;
# - ksmbd: the kernel's own server, with ksmbd.mountd from the ksmbd-tools
#   package that the host unpacked onto the scratch disk (ksmbd/), run in a
#   root of its own there that holds the host's /usr.
# For each case below the tree is made afresh, read three ways (the client,
# smbclient's allinfo, the value on the disk), walked by RUNNER, then read
# three ways again after a fresh mount; the host compares (smbhost.sh) and
# reads the cases from /results/smb/cases. Then the cost of a clean run.
# Usage: sh /smb.sh DEVICE SERVERS (the scratch disk, ext4; a comma between
# the servers).
dev=$1
servers=$2
# SERVER NAME RUNNER MOUNT-OPTIONS. SMB1 has the unix extensions unless
# nounix; ksmbd serves SMB 2 and 3 alone, and the POSIX extensions.
CASES="
samba v311 root vers=3.1.1
samba v30 root vers=3.0
samba v21 root vers=2.1
samba v10 root vers=1.0,nounix
samba v10unix root vers=1.0
samba actimeo root vers=3.1.1,actimeo=0
samba other other vers=3.1.1
ksmbd v311 root vers=3.1.1
ksmbd v30 root vers=3.0
ksmbd v21 root vers=2.1
ksmbd actimeo root vers=3.1.1,actimeo=0
ksmbd posix root vers=3.1.1,posix
ksmbd other other vers=3.1.1"
R=/results/smb
H=/host
M=/tmp/m # the client's mount, as the chroot sees it
PW=flagwipe
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot $H || exit 1
mount -t ext4 "$dev" $H/tmp || exit 1
mount -t proc proc $H/proc
mount -t sysfs sysfs $H/sys
mount -t devtmpfs devtmpfs $H/dev
ip link set lo up
HOSTENV="/usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C"
host() { chroot $H $HOSTENV "$@"; }
S=$H/tmp
mkdir -p $R $S/m
cp /smbtree.py $S/smbtree.py
: >$R/cases

start_samba() {
  mkdir -p $S/private $S/lock $S/state $S/cache $S/pid $S/ncalrpc $S/binddns $S/log $S/share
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
  path = /tmp/share
  read only = no
EOF
  printf '%s\n%s\n' $PW $PW | host smbpasswd -c /tmp/smb.conf -a -s root >$R/samba-smbpasswd.log 2>&1
  # Started as a process of this shell, not of a function's subshell, so
  # that $! is the server itself: chroot and env run it in their place.
  chroot $H $HOSTENV smbd -s /tmp/smb.conf -l /tmp/log --foreground >$R/samba-smbd.log 2>&1 &
  server=$!
  share=/tmp/share
}
stop_samba() {
  # smbd stops its helpers itself.
  kill -TERM $server
  wait $server
  cp $S/log/smbd.log $R/samba-smbd-log.txt 2>/dev/null
}

# ksmbd.mountd writes below /etc and /run, which the host's root does not
# let it: its own root is the scratch disk's kroot, with the host's /usr.
K=$S/kroot
start_ksmbd() {
  mkdir -p $K/usr $K/etc/ksmbd $K/run $K/tmp $K/proc $K/sys $K/dev $K/share
  mount -o bind $H/usr $K/usr
  for dir in bin sbin lib lib64; do [ -e $K/$dir ] || ln -s usr/$dir $K/$dir; done
  cp $H/etc/passwd $H/etc/group $K/etc/
  mount -t proc proc $K/proc
  mount -t sysfs sysfs $K/sys
  mount -t devtmpfs devtmpfs $K/dev
  # The tools are one program that acts by the name it is called by.
  cp $S/ksmbd/ksmbd.tools $K/ksmbd.tools
  ln -sf ksmbd.tools $K/ksmbd.mountd
  ln -sf ksmbd.tools $K/ksmbd.adduser
  # The kernel looks the share's path up from the machine's own root, the
  # tools from theirs: the same path leads to the share in both.
  mkdir -p $K$K
  ln -sfn /share $K$K/share
  cat >$K/etc/ksmbd/ksmbd.conf <<EOF
[global]
  bind interfaces only = yes
  interfaces = lo
[share]
  path = $K/share
  writeable = yes
EOF
  chroot $K $HOSTENV /ksmbd.adduser -a root -p $PW -c /etc/ksmbd/ksmbd.conf \
    -i /etc/ksmbd/ksmbdpwd.db >$R/ksmbd-adduser.log 2>&1
  chroot $K $HOSTENV /ksmbd.mountd -n -c /etc/ksmbd/ksmbd.conf -u /etc/ksmbd/ksmbdpwd.db \
    >$R/ksmbd-mountd.log 2>&1 &
  server=$!
  share=/tmp/kroot/share
}
stop_ksmbd() {
  kill -TERM $server
  wait $server
  echo hard >/sys/class/ksmbd-control/kill_server 2>/dev/null
  umount $K/dev $K/sys $K/proc $K/usr
}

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
  grep " $H$M " /proc/mounts >"$2.mount"
  fresh=""
  case ,$1, in *,posix,*) fresh=fresh ;; esac
  host python3 /tmp/smbtree.py client $M/t $fresh >"$2.client" 2>&1
  umount $H$M
  allinfo "$2.allinfo"
  host python3 /tmp/smbtree.py stored $share/t >"$2.stored" 2>&1
}
# The server answers once a mount succeeds.
answers() {
  for try in $(seq 60); do
    if mount_share vers=3.1.1 2>/dev/null; then umount $H$M; return 0; fi
    sleep 1
  done
  return 1
}

for name in $(echo "$servers" | tr ',' ' '); do
  echo "VM: smb: $name"
  start_$name
  if answers; then
    echo "$CASES" | while read -r who case runner options; do
      [ "$who" = "$name" ] || continue
      r=$R/$name-$case
      echo "$name $case $runner $options" >>$R/cases
      echo "VM: smb: $name $case ($runner, $options)"
      rm -rf $H$share/t
      # The words are set through a mount that has them: SMB 3.1.1.
      mount_share vers=3.1.1 && mkdir $H$M/t && host python3 /tmp/smbtree.py make $M/t \
        >$r.make 2>&1
      umount $H$M
      views "$options" $r.before || continue
      mount_share "$options"
      if [ "$runner" = root ]; then
        (cd $H$M && /bin/flagwipe t /S) >$r.out 2>$r.err
      else
        su -s /bin/sh "$runner" -c "cd $H$M && /bin/flagwipe t /S" >$r.out 2>$r.err
      fi
      echo $? >$r.rc
      umount $H$M
      views "$options" $r.after
    done
    # The cost of a clean run per entry, the best of three, beside what a
    # stat of every entry alone costs there, asked first, so that what the
    # server does the first time an entry is asked for falls to it: a tree
    # made on the server's disk, which gives its entries no attribute.
    rm -rf $H$share/t
    for d in $(seq 20); do
      mkdir -p $H$share/cost/dir$d
      for f in $(seq 100); do : >$H$share/cost/dir$d/file$f; done
    done
    mount_share vers=3.1.1
    for round in 1 2 3; do
      start=$(cut -d' ' -f1 /proc/uptime)
      find $H$M/cost -type f | wc -l >$R/$name-cost.found
      middle=$(cut -d' ' -f1 /proc/uptime)
      (cd $H$M && /bin/flagwipe cost /S) >$R/$name-cost.out
      echo "$round $start $middle $(cut -d' ' -f1 /proc/uptime)" >>$R/$name-cost.times
    done
    umount $H$M
    rm -rf $H$share/cost
  else
    echo "VM: smb: $name never answered"
  fi
  stop_$name
done
for try in 1 2 3 4 5 6 7 8 9 10; do
  umount $H/dev $H/sys $H/proc $H/tmp 2>/dev/null
  umount $H 2>/dev/null && break
  sleep 1
done

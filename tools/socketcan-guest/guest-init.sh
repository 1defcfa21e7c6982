#!/bin/busybox sh
# The guest's first process: mounts, loads the CAN modules, brings up the
# interfaces and runs what the kernel command line asks for
# (velmar=checks, velmar=bench or velmar=shell), then powers off.
# busybox's tools come last on the path, after can-utils. Its shell runs
# its own applets first, so iproute2's ip (which knows CAN links) is called
# by its full path.
/bin/busybox mkdir -p /busybox
/bin/busybox --install -s /busybox
export PATH=/usr/sbin:/usr/bin:/busybox HOME=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# /tmp stays part of the root, which is writable already: the programs sit
# at their host paths, and a build tree under /tmp must stay visible.

for m in can can-raw can-dev vcan sja1000 kvaser_pci; do
  insmod /modules/$m.ko || echo "velmar-guest: cannot load $m"
done
/usr/sbin/ip link set lo up
/usr/sbin/ip link add dev vcan0 type vcan && /usr/sbin/ip link set vcan0 up
# Two emulated Kvaser PCI cards on one emulated bus, when the guest has them.
bring_up_cards() {
  for dev in can0 can1; do
    [ -e /sys/class/net/$dev ] && /usr/sbin/ip link set $dev type can bitrate 500000 && /usr/sbin/ip link set $dev up
  done
}
bring_up_cards

mode=checks
for word in $(cat /proc/cmdline); do
  case $word in velmar=*) mode=${word#velmar=} ;; esac
done
case $mode in
  checks) sh /velmar/guest-checks.sh ;;
  bench) sh /velmar/guest-bench.sh ;;
  shell)
    echo "velmar-guest: a shell; the frame player is \$PLAYER, the SocketCAN probe \$PROBE, the sample drive /velmar/synthetic_drive.log"
    echo "velmar-guest: VELMAR_CAN_BACKEND=qt puts SocketCAN through Qt's plug-in"
    echo "velmar-guest: 'poweroff -f' ends the guest"
    . /velmar/paths; export PLAYER PROBE
    setsid cttyhack sh ;;
esac
poweroff -f

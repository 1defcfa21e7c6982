#!/usr/bin/env bash
# Builds the guest's whole root file system as one initramfs, from what is
# installed on this machine: busybox-static for the shell and its tools,
# iproute2's ip and can-utils for the kernel's CAN stack, our frame player
# with the Qt libraries and the SocketCAN plug-in it loads (for the checks
# of the Qt backend), our SocketCAN probe, and the CAN modules of the Debian
# kernel the guest boots.
#
#   build-initramfs.sh KERNEL_VERSION PLAYER PROBE OUT.cpio
#
# Every program lands at its own path, with the libraries ldd names at
# theirs, so nothing in the guest needs a search path of its own.
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: $0 KERNEL_VERSION PLAYER PROBE OUT.cpio" >&2; exit 64; }
kver=$1 player=$(realpath "$2") probe=$(realpath "$3") out=$4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
modules=/lib/modules/$kver/kernel
qt_plugin=/usr/lib/x86_64-linux-gnu/qt6/plugins/canbus/libqtsocketcanbus.so

root=$(mktemp -d "${TMPDIR:-/tmp}/socketcan-guest.XXXXXX")
trap 'rm -rf "$root"' EXIT

# Merged /usr, as on the host, so that /lib/... and /usr/lib/... paths that
# ldd prints both land in one place.
mkdir -p "$root"/usr/{bin,sbin,lib,lib64} "$root"/{proc,sys,dev,tmp,velmar,modules}
for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done

copy_file() {  # copies $1 to the same path in the guest, following a link
  local dest="$root$1"
  mkdir -p "$(dirname "$dest")"
  cp -L "$1" "$dest"
}

copy_with_libraries() {  # a program or library and everything ldd says it needs
  copy_file "$1"
  local lib
  for lib in $(ldd "$1" | awk '/=> \//{print $3} /^\t\//{print $1}'); do
    [[ -e "$root$lib" ]] || copy_file "$lib"
  done
}

copy_file /bin/busybox
for tool in /usr/sbin/ip /usr/bin/candump /usr/bin/cangen /usr/bin/cansend "$player" "$probe" "$qt_plugin"; do
  [[ -e "$tool" ]] || { echo "build-initramfs: $tool is missing" >&2; exit 69; }
  copy_with_libraries "$tool"
done

# can, can-raw: sockets; vcan: virtual interfaces; sja1000 and kvaser_pci:
# the emulated Kvaser PCI controllers.
for m in net/can/can net/can/can-raw drivers/net/can/dev/can-dev drivers/net/can/vcan \
         drivers/net/can/sja1000/sja1000 drivers/net/can/sja1000/kvaser_pci; do
  [[ -e "$modules/$m.ko" ]] || { echo "build-initramfs: $modules/$m.ko is missing" >&2; exit 69; }
  cp "$modules/$m.ko" "$root/modules/"
done

install -m 0755 "$here/guest-init.sh" "$root/init"
install -m 0644 "$here/guest-common.sh" "$here/guest-checks.sh" "$here/guest-bench.sh" "$root/velmar/"
cp "$repo/tools/can-frame-player/samples/synthetic_drive.log" "$root/velmar/"
printf 'PLAYER=%s\nPROBE=%s\n' "$player" "$probe" > "$root/velmar/paths"

(cd "$root" && find . | cpio --quiet -o -H newc) > "$out"

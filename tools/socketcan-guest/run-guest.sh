#!/usr/bin/env bash
# Boots a throwaway guest with Debian's own kernel under qemu's software
# emulation and tries our CAN layer against the kernel's CAN stack there:
# vcan0, and two emulated Kvaser PCI cards (can0, can1) on one emulated bus.
#
#   run-guest.sh [--build DIR] checks   the checks; exit 0 when all pass
#   run-guest.sh [--build DIR] bench    capture rates against candump's
#   run-guest.sh [--build DIR] shell    a shell on the guest's console, to
#                                       try the SocketCAN path by hand
#
# DIR is the build tree with tools/can-frame-player and
# tests/bridge/can/socketcan/socketcan-probe (default: build). The console goes to
# DIR/socketcan-guest/console.log as well.
#
# Where something the guest is made of is not installed here (qemu, Debian's
# kernel and its modules, busybox-static, can-utils, iproute2, cpio: see
# tools/install-deps.sh socketcan), it says what and exits 77, which ctest
# counts as skipped (the socketcan_guest_checks test). With
# SOCKETCAN_GUEST_REQUIRED=1 (make test-socketcan) that is a failure, exit 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=build
if [[ ${1:-} == --build ]]; then build=$2; shift 2; fi
mode=${1:-checks}
case $mode in checks|bench|shell) ;; *) echo "usage: $0 [--build DIR] checks|bench|shell" >&2; exit 64 ;; esac

player=$build/tools/can-frame-player/can-frame-player
probe=$build/tests/bridge/can/socketcan/socketcan-probe
for program in "$player" "$probe"; do
  [[ -x $program ]] || { echo "run-guest: $program is not built" >&2; exit 69; }
done

missing() {  # a prerequisite is not installed: skipped, or failed where required
  if [[ ${SOCKETCAN_GUEST_REQUIRED:-0} == 1 ]]; then
    echo "run-guest: FAILED: $1 (tools/install-deps.sh socketcan installs it)"
    exit 1
  fi
  echo "run-guest: skipped: $1 (tools/install-deps.sh socketcan installs it)"
  exit 77
}
for tool in qemu-system-x86_64 cpio; do
  command -v "$tool" >/dev/null || missing "$tool is not installed"
done
for tool in /bin/busybox /usr/sbin/ip /usr/bin/candump /usr/bin/cangen /usr/bin/cansend; do
  [[ -x $tool ]] || missing "$tool is not installed"
done

# The kernel that Debian's linux-image-amd64 points at.
image=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | grep -o 'linux-image-[^ ,]*' | head -n1 || true)
[[ -n $image ]] || missing "linux-image-amd64 is not installed"
kver=${image#linux-image-}
kernel=/boot/vmlinuz-$kver
[[ -e $kernel ]] || missing "$kernel is not there"
[[ -r $kernel ]] || { echo "run-guest: cannot read $kernel" >&2; exit 69; }
[[ -d /lib/modules/$kver/kernel/drivers/net/can ]] || missing "the CAN modules of $kver are not in /lib/modules/$kver"

work=$build/socketcan-guest
mkdir -p "$work"
"$here/build-initramfs.sh" "$kver" "$player" "$probe" "$work/initramfs.cpio"

# Software emulation only: hardware acceleration is not there on every
# machine, and may hang where it half is.
qemu=(qemu-system-x86_64 -accel tcg -cpu max -smp 2 -m 1024 -nic none -no-reboot
      -kernel "$kernel" -initrd "$work/initramfs.cpio"
      -object can-bus,id=canbus0
      -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0)
append="console=ttyS0 panic=-1 loglevel=4 velmar=$mode"

if [[ $mode == shell ]]; then
  exec "${qemu[@]}" -nographic -append "$append"
fi

log=$work/console.log
# A guest that hangs is ended; the checks themselves take a few minutes.
timeout --foreground 900 "${qemu[@]}" -display none -monitor none -serial stdio \
  -append "$append" </dev/null | tee "$log" | grep --line-buffered '^velmar-' || true

if [[ $mode == bench ]]; then
  grep -q '^velmar-bench done' "$log" || { echo "run-guest: the bench did not finish (see $log)" >&2; exit 1; }
  exit 0
fi
passed=$(grep -c '^velmar-check .*: pass' "$log" || true)
failed=$(grep -c '^velmar-check .*: FAIL' "$log" || true)
if ! grep -q '^velmar-checks done' "$log"; then
  echo "run-guest: the checks did not finish (see $log)" >&2
  exit 1
fi
echo "run-guest: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]

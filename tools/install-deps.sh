#!/usr/bin/env bash
# Installs the Debian packages a target needs, only those that are missing.
#   tools/install-deps.sh build|test|package|demo|fuzz|windows|socketcan|relay ...
#     build      compilers, CMake, Qt and the libraries the default build
#                compiles against (its tests and benchmarks included), and
#                help2man for the man pages
#     test       what the native suites run: a virtual display and the
#                tools that drive it, fonts, Qt's canbusutil, python-can,
#                canmatrix (the DBC reader's reference),
#                gnuplot, and the package tools with lintian
#     package    what CPack's Debian package needs besides the build
#                (dpkg-shlibdeps, file)
#     demo       what `make demo` runs besides the programs
#     fuzz       clang with its sanitizer and libFuzzer runtimes
#     windows    the 32-bit mingw-w64 toolchain, Wine, NSIS (the installer), and
#                what the GUI scenarios of Velmar.exe run: a virtual display,
#                screenshots, a font with the Chinese texts
#     socketcan  qemu, Debian's kernel and what the guest's checks run
#     relay      Cyclone DDS (library, idlc, ddsperf) for velmar-relay, and
#                iproute2 for its two-machine tests and bench
# When it installs anything, the build trees named in INSTALL_DEPS_STALE_TREES
# (blank-separated) are marked to be configured again (tools/configure.sh), so
# that CMake looks again for the tools it did not find before (Xvfb, xdotool,
# canbusutil ...) and the tests that need them are built.
set -euo pipefail

FONTS="fonts-dejavu-core fonts-liberation fonts-droid-fallback"
DISPLAY_TOOLS="xvfb xdotool x11-apps x11-utils imagemagick"
PACKAGE_TOOLS="dpkg-dev file"
declare -A GROUP=(
  [build]="cmake ninja-build g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
           qt6-base-dev qt6-base-dev-tools qt6-serialbus-dev help2man libsocketcan-dev"
  [test]="$DISPLAY_TOOLS $FONTS libqt6serialbus6-bin python3-can python3-canmatrix gnuplot-nox $PACKAGE_TOOLS lintian"
  [package]="$PACKAGE_TOOLS"
  [demo]="$DISPLAY_TOOLS $FONTS gnuplot-nox python3"
  [fuzz]="clang libclang-rt-14-dev"
  [windows]="cmake ninja-build make googletest g++-mingw-w64-i686 wine wine32:i386 nsis xvfb imagemagick fonts-wqy-microhei"
  [socketcan]="qemu-system-x86 linux-image-amd64 busybox-static can-utils iproute2 cpio"
  [relay]="cyclonedds-dev cyclonedds-tools iproute2"
)

want=()
for g in "$@"; do
  [[ -n "${GROUP[$g]:-}" ]] || { echo "install-deps: unknown group '$g'" >&2; exit 2; }
  for p in ${GROUP[$g]}; do want+=("$p"); done
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
for tree in ${INSTALL_DEPS_STALE_TREES:-}; do
  rm -f "$tree/.configured-with"
done

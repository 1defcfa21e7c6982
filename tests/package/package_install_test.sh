#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a private
# root (no system change) and runs the installed programs from there: the
# frame player writes a synthetic drive, sim-host loads the installed plug-in
# through the installed host SDK library and switches control on and off.
#   package_install_test.sh BUILD_DIR VERSION
set -euo pipefail
BUILD=$1
VERSION=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/pkg/*.deb)
echo "package: $(basename "$DEB")"
dpkg-deb -f "$DEB" Package Version Depends
[[ $(dpkg-deb -f "$DEB" Version) == "$VERSION" ]]
dpkg-deb -x "$DEB" "$WORK/root"
ROOT=$WORK/root/usr

for f in bin/Velmar bin/can-frame-player bin/sim-host bin/read-driving-inputs bin/record-plot bin/record-sample \
         lib/sarnobel/libSarnobel.so share/applications/velmar.desktop \
         share/icons/hicolor/scalable/apps/velmar.svg share/velmar/samples/synthetic_drive.log; do
  [[ -e $ROOT/$f ]] || { echo "missing from the package: $f"; exit 1; }
done
ls "$ROOT"/lib*/libF8PluginCore.so* >/dev/null 2>&1 || ls "$ROOT"/lib/*/libF8PluginCore.so* >/dev/null

# The installed player, with no bus: a synthetic drive into a log.
"$ROOT/bin/can-frame-player" synth --out "$WORK/drive.log" --seconds 2
grep -q '^([0-9.]*) can0 264#' "$WORK/drive.log"

# The installed host finds its SDK library and the installed plug-in.
cat >"$WORK/toggle.scn" <<'SCN'
load ${SARNOBEL}
expect-caption controlVehicleWithCANMenu "Start control with CAN"
spawn A
click controlVehicleWithCANMenu
expect-caption controlVehicleWithCANMenu "Stop control with CAN"
report A
step 3
expect-handler A true
click controlVehicleWithCANMenu
expect-handler A false
SCN
env -u LD_LIBRARY_PATH "$ROOT/bin/sim-host" -D SARNOBEL="$ROOT/lib/sarnobel/libSarnobel.so" "$WORK/toggle.scn"
echo "installed programs ran from $ROOT"

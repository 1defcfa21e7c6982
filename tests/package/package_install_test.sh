#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it into a private
# root (no system change) and runs the installed programs from there: the
# frame player writes a synthetic drive, sim-host loads the installed plug-in
# through the installed host SDK library and switches control on and off;
# velmar-relay, where it was built, finds Cyclone DDS through the package's
# dependency.
#   package_install_test.sh BUILD_DIR VERSION relay|no-relay
set -euo pipefail
BUILD=$1
VERSION=$2
RELAY=${3:-no-relay}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; exit 1; }
DEB=$(ls "$WORK"/pkg/*.deb)
echo "package: $(basename "$DEB")"
dpkg-deb -f "$DEB" Package Version Depends
[[ $(dpkg-deb -f "$DEB" Version) == "$VERSION" ]]
dpkg-deb -x "$DEB" "$WORK/root"
ROOT=$WORK/root/usr

ARCH_LIB=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
PLUGIN=$ROOT/$ARCH_LIB/sarnobel/libSarnobel.so
SDK=$ROOT/$ARCH_LIB/velmar/libF8PluginCore.so
for f in bin/Velmar bin/can-frame-player bin/sim-host bin/read-driving-inputs bin/record-plot bin/record-sample \
         libexec/velmar/record-plot-table \
         $ARCH_LIB/sarnobel/libSarnobel.so $ARCH_LIB/velmar/libF8PluginCore.so share/applications/velmar.desktop \
         share/icons/hicolor/scalable/apps/velmar.svg share/velmar/samples/synthetic_drive.log \
         share/doc/velmar/copyright share/doc/velmar/changelog.gz; do
  [[ -e $ROOT/$f ]] || { echo "missing from the package: $f"; exit 1; }
done

# The installed README is a front page whose links lead to the docs pages
# and the benches' figures: each file it names (and each file those pages
# name in turn) is in the package beside it.
DOC=$ROOT/share/doc/velmar
[[ -e $DOC/README.md ]] || { echo "missing from the package: share/doc/velmar/README.md"; exit 1; }
for page in "$DOC"/README.md "$DOC"/docs/*.md "$DOC"/bench/README.md; do
  [[ -e $page ]] || { echo "missing from the package: ${page#"$ROOT"/}"; exit 1; }
  dir=$(dirname "$page")
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target == http* ]] && continue
    [[ -e $dir/$target ]] || { echo "${page#"$ROOT"/} links to $target, which the package does not hold"; exit 1; }
  done < <(grep -o '](\([^)# ]*\)[^)]*)' "$page" | sed 's/^](\([^)]*\))$/\1/')
done

# The newest changelog entry is this version.
newest=$(zcat "$ROOT/share/doc/velmar/changelog.gz" | head -n1)
[[ $newest == "velmar ($VERSION) "* ]] || { echo "changelog: newest entry is '$newest', the package is $VERSION"; exit 1; }

# The SDK library lives in a private folder: a host other than sim-host
# that loads the plug-in finds it through the plug-in's own RUNPATH.
sdk_seen=$(env -u LD_LIBRARY_PATH ldd "$PLUGIN" | awk '$1 == "libF8PluginCore.so" { print $3 }')
[[ $(realpath -m "$sdk_seen") == $(realpath "$SDK") ]] || {
  echo "the plug-in finds libF8PluginCore.so at '$sdk_seen', not $SDK"; env -u LD_LIBRARY_PATH ldd "$PLUGIN"; exit 1; }

# The installed player, with no bus: a synthetic drive into a log.
"$ROOT/bin/can-frame-player" synth --out "$WORK/drive.log" --seconds 2
grep -q '^([0-9.]*) can0 264#' "$WORK/drive.log"

# The installed record-plot finds its table reader in libexec/velmar.
"$ROOT/bin/record-sample" -n 50 >"$WORK/record.txt"
rows=$("$ROOT/bin/record-plot" --table "$WORK/record.txt" | grep -c '^[0-9]') || true
[[ $rows == 50 ]] || { echo "the installed record-plot --table gave ${rows:-no} rows of 50"; exit 1; }
if command -v gnuplot >/dev/null; then
  [[ $("$ROOT/bin/record-plot" -s 800x700 "$WORK/record.txt") == "$WORK/record.png" ]]
fi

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
env -u LD_LIBRARY_PATH "$ROOT/bin/sim-host" -D SARNOBEL="$PLUGIN" "$WORK/toggle.scn"

if [[ $RELAY == relay ]]; then
  for f in bin/velmar-relay share/man/man1/velmar-relay.1.gz share/bash-completion/completions/velmar-relay; do
    [[ -e $ROOT/$f ]] || { echo "missing from the package: $f"; exit 1; }
  done
  # The library it links is one the package depends on.
  # (dpkg knows the library by its own name under /usr, not by a merged /lib's link.)
  ddsc=$(env -u LD_LIBRARY_PATH ldd "$ROOT/bin/velmar-relay" | awk '$1 ~ /^libddsc\.so/ { print $3 }')
  ddsc_package=$(dpkg -S "$(realpath -e "$ddsc")" | cut -d: -f1)
  [[ ", $(dpkg-deb -f "$DEB" Depends), " == *", $ddsc_package "* ]] || {
    echo "velmar-relay links $ddsc_package, which the package does not depend on"; exit 1; }
  relay_version=$(env -u LD_LIBRARY_PATH "$ROOT/bin/velmar-relay" --version)
  [[ $relay_version == "velmar-relay (Velmar) $VERSION" ]] || { echo "velmar-relay --version: '$relay_version'"; exit 1; }
  echo "$relay_version"
fi
echo "installed programs ran from $ROOT"

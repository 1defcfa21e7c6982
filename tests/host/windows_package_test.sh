#!/bin/sh
# windows_package_test.sh BUILD_DIR VERSION WINE RECORD_WRITER
# Makes the Windows package, unpacks it into a folder of its own and runs
# the unpacked sim-host.exe under Wine on the sample scenario with the
# unpacked Sarnobel.dll, while a Windows writer holds the record: the
# programs find their DLLs beside them, and the car drives on the record.
# Where the installer was made too, it installs the same files silently
# into a folder of its own, the installed host drives the same way, and
# the uninstaller removes them again.
set -eu
build=$1 version=$2 wine=$3 writer=$4
name=Velmar-$version-win32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target package-windows >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
(cd "$work" && cmake -E tar xf "$build/$name.zip")
dir=$work/$name
# The zip holds these and nothing else (never a canlib32.dll).
unzip_list=$(cd "$dir" && find . -type f | sort)
expected=$(printf './%s\n' F8PluginCore.dll README.txt Sarnobel.dll Velmar.exe can-frame-player.exe \
                 read-driving-inputs.exe samples/drive-with-sarnobel.scn samples/synthetic_drive.log sim-host.exe | sort)
[ "$unzip_list" = "$expected" ] || { printf 'the package holds:\n%s\nexpected:\n%s\n' "$unzip_list" "$expected"; exit 1; }

# The writer holds steering 0.5, gas 0.25, brake 0 for 120 s at most (a cold
# Wine prefix makes the run slow; the trap ends the writer sooner). It holds
# one triple only, so it needs no go-ahead: READY is its GO as well.
"$wine" "$writer" play "$work/ready" "$work/ready" 120000 0.5 0.25 0 &
writer_pid=$!
trap 'kill $writer_pid 2>/dev/null || true; rm -rf "$work"' EXIT
i=0
until [ -e "$work/ready" ]; do
  i=$((i + 1)); [ $i -le 200 ] || { echo "the writer did not start"; exit 1; }
  sleep 0.1
done

# Runs the host in folder $1 on the sample drive: car A drives on the record.
drives_on_the_record() {
  (cd "$1" && "$wine" sim-host.exe -D SARNOBEL=Sarnobel.dll -D SECONDS=1 --csv "$work/steps.csv" \
     samples/drive-with-sarnobel.scn)
  # step,time,car,throttle,brake,steering,fourth,fed,...
  fed=$(grep -c '^[0-9]*,[0-9.]*,A,0.25,0,0.5,[^,]*,1,' "$work/steps.csv" || true)
  echo "$1: rows fed from the record: $fed"
  [ "$fed" -ge 50 ] || { head -5 "$work/steps.csv"; exit 1; }
}
drives_on_the_record "$dir"
# The unpacked reader sees what the writer holds.
inputs=$(cd "$dir" && "$wine" read-driving-inputs.exe | tr -d '\r' | tail -n 1)
[ "$inputs" = "0.5 0.25 0" ] || { echo "read-driving-inputs.exe printed '$inputs', not '0.5 0.25 0'"; exit 1; }
# The unpacked player decodes the sample drive (no bus needed), and with no
# canlib32.dll on the machine says so rather than play.
(cd "$dir" && "$wine" can-frame-player.exe decode samples/synthetic_drive.log --out "$work/decoded.csv") >/dev/null ||
  { echo "can-frame-player.exe decode failed"; exit 1; }
[ "$(wc -l <"$work/decoded.csv")" -gt 1 ] || { echo "can-frame-player.exe decoded nothing"; exit 1; }
rc=0
said=$(cd "$dir" && "$wine" can-frame-player.exe play samples/synthetic_drive.log 2>&1) || rc=$?
case "$rc $said" in
  "69 "*"CAN library canlib32.dll not found"*) ;;
  *) echo "can-frame-player.exe play without the library: exit $rc, said '$said'"; exit 1 ;;
esac

setup=$build/$name-setup.exe
[ -f "$setup" ] || { echo "no installer made (no makensis): not tried"; exit 0; }
inst=$work/installed
wininst="Z:$(printf '%s' "$inst" | sed 's|/|\\|g')"
"$wine" "$setup" /S "/D=$wininst"
expected=$(cd "$dir" && find . -type f | sort)
installed=$(cd "$inst" && find . -type f ! -name Uninstall.exe | sort)
[ "$installed" = "$expected" ] || { printf 'installed:\n%s\nexpected:\n%s\n' "$installed" "$expected"; exit 1; }
drives_on_the_record "$inst"
"$wine" "$inst/Uninstall.exe" /S "_?=$wininst"
# Run in place (_?=), the uninstaller cannot remove itself.
left=$(cd "$inst" && find . -type f ! -name Uninstall.exe)
[ -z "$left" ] || { printf 'left after uninstalling:\n%s\n' "$left"; exit 1; }
echo "installed, drove and uninstalled"

#!/bin/sh
# windows_package_test.sh BUILD_DIR VERSION WINE RECORD_WRITER
# Makes the Windows package, unpacks it into a folder of its own and runs
# the unpacked sim-host.exe under Wine on the sample scenario with the
# unpacked Sarnobel.dll, while a Windows writer holds the record: the
# programs find their DLLs beside them, and the car drives on the record.
set -eu
build=$1 version=$2 wine=$3 writer=$4
name=Velmar-$version-win32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target package-windows >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
(cd "$work" && cmake -E tar xf "$build/$name.zip")
dir=$work/$name
for f in Sarnobel.dll F8PluginCore.dll sim-host.exe README.txt samples/synthetic_drive.log \
         samples/drive-with-sarnobel.scn; do
  [ -f "$dir/$f" ] || { echo "missing from the package: $f"; exit 1; }
done
unzip_list=$(cd "$dir" && find . -type f | sort)
case $unzip_list in *canlib32*) echo "the package holds a canlib32.dll:"; echo "$unzip_list"; exit 1 ;; esac

# The writer holds steering 0.5, gas 0.25, brake 0 for 20 s at most.
"$wine" "$writer" play "$work/ready" 20000 0.5 0.25 0 &
writer_pid=$!
trap 'kill $writer_pid 2>/dev/null; rm -rf "$work"' EXIT
i=0
until [ -e "$work/ready" ]; do
  i=$((i + 1)); [ $i -le 200 ] || { echo "the writer did not start"; exit 1; }
  sleep 0.1
done
cd "$dir"
"$wine" sim-host.exe -D SARNOBEL=Sarnobel.dll -D SECONDS=1 --csv steps.csv samples/drive-with-sarnobel.scn
# step,time,car,throttle,brake,steering,fourth,fed,...
fed=$(grep -c '^[0-9]*,[0-9.]*,A,0.25,0,0.5,[^,]*,1,' steps.csv || true)
echo "rows fed from the record: $fed"
[ "$fed" -ge 50 ] || { head -5 steps.csv; exit 1; }

#!/usr/bin/env bash
# Run time of the Windows GUI scenarios (velmar_exe_gui_*) on two cores:
# cold (a fresh Wine prefix for the suite) and warm (the same prefix again).
# Run by hand after `make test-windows`:
#   bench/windows/gui_suite_times.sh [WINDOWS_BUILD]      default: build-windows
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
wbuild=$root/${1:-build-windows}
[[ -f $wbuild/CTestTestfile.cmake ]] || { echo "no Windows build in $wbuild (make test-windows)"; exit 1; }
export WINEDEBUG=-all
rm -rf "$wbuild/wineprefix-gui"
for run in cold warm; do
  echo "== $run prefix, taskset -c 0,1"
  TIMEFORMAT='suite: %1R s'
  time (cd "$wbuild" && taskset -c 0,1 "$root/tests/support/private-shm.sh" ctest -R velmar_exe_gui --timeout 300) |
    grep -E 'Test +#|tests passed'
done

#!/usr/bin/env bash
# Frame -> record latency and frames lost of Velmar.exe under Wine, beside
# the Linux build's in the same run. Run by hand after `make build` and
# `make test-windows` (or a build of build-windows):
#
#   bench/windows/velmar_wine_latency.sh [RATE...]     default: 440 4500
#
# Velmar.exe runs on a display of its own, connected through the stand-in
# canlib32.dll to a virtual bus that a Linux can-frame-player serves; the
# Linux velmar_latency writer sends 0x120 frames, each with a steering value
# of its own, and notes CLOCK_MONOTONIC before each write; record-poller.exe,
# under the same Wine, maps the record and notes when each value appears.
# Wine's performance counter runs on CLOCK_MONOTONIC_RAW, so the poller's
# times are moved by CLOCK_MONOTONIC - CLOCK_MONOTONIC_RAW, taken just
# before and after each run (the "drift" column is how far it moved).
# Environment: BUILD (native tree, default build), WBUILD (Windows tree,
# default build-windows), SECONDS_PER_RATE (default 3).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/${BUILD:-build} wbuild=$root/${WBUILD:-build-windows} seconds=${SECONDS_PER_RATE:-3}
rates=("$@")
((${#rates[@]} > 0)) || rates=(440 4500)
writer=$build/bench/velmar_latency/velmar_latency
player=$build/tools/can-frame-player/can-frame-player
for f in "$writer" "$player" "$wbuild/bridge/gui/win32/Velmar.exe" "$wbuild/tools/canlib-standin/canlib32.dll" \
         "$wbuild/tests/windows/dialog-driver.exe"; do
  [[ -e $f ]] || { echo "missing $f (make build; make test-windows)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export WINEDEBUG=-all LC_ALL=C.UTF-8 WINEPREFIX=$work/prefix

i686-w64-mingw32-g++-posix -std=c++20 -O2 -static -D_GLIBCXX_USE_POSIX_SEMAPHORE=1 -I"$root/shared/include" \
  "$root/bench/windows/record_poller.cpp" "$root/shared/win32/shared_record_win32.cpp" "$root/shared/publish.cpp" \
  -o "$work/record-poller.exe" || exit 1
cp "$wbuild/bridge/gui/win32/Velmar.exe" "$wbuild/tools/canlib-standin/canlib32.dll" \
  "$wbuild/tests/windows/dialog-driver.exe" "$work/"

exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

port=$((20000 + RANDOM % 40000))
url=tcp://127.0.0.1:$port/can0
export VELMAR_CAN_DEVICE=virtualcan:$url
"$player" capture --device "$VELMAR_CAN_DEVICE" --out /dev/null >"$work/server.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
(cd "$work" && exec wine Velmar.exe >"$work/velmar.out" 2>&1) &
pids+=($!)
wine "$work/dialog-driver.exe" find Velmar click 1000 wait-text 1020 'Connected: canlib32 channel 0' >/dev/null ||
  { echo "Velmar.exe did not connect"; exit 1; }

offset() { python3 -c 'import time
m0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC); r = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
m1 = time.clock_gettime_ns(time.CLOCK_MONOTONIC); print((m0 + m1) // 2 - r)'; }

echo "frame write (Linux process, virtual bus) -> new value in the shared record, Velmar.exe under Wine on Xvfb"
printf '%10s %8s %8s %8s %10s %10s %10s %10s %9s\n' frames/s sent reached lost 'median us' 'p99 us' 'max us' \
  'own seen' 'drift us'
base=1
for rate in "${rates[@]}"; do
  rm -f "$work/sent.bin"
  before=$(offset)
  wine "$work/record-poller.exe" poll "$rate" "$seconds" "$base" "$work/sent.bin" "$before" >"$work/poll.out" 2>&1 &
  poller=$!
  for _ in $(seq 200); do grep -q polling "$work/poll.out" && break; sleep 0.05; done
  "$writer" write "$url" "$rate" "$seconds" "$base" "$work/sent.bin" >"$work/writer.out" 2>"$work/writer.err" ||
    { echo "writer failed:"; cat "$work/writer.err"; }
  wait $poller || { echo "poller failed:"; cat "$work/poll.out"; }
  after=$(offset)
  printf '%s %9.1f\n' "$(tail -n 1 "$work/poll.out" | tr -d '\r')" "$(((after - before) / 1000))"
  base=$((base > 0 ? -32768 : 1))
done
wine "$work/dialog-driver.exe" find Velmar click 1001 gone >/dev/null

echo
echo "the Linux build, same machine, same run:"
"$writer" "${rates[@]}"

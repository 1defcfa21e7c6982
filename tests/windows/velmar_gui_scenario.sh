#!/usr/bin/env bash
# Velmar.exe under Wine on a throw-away X display, used as a person would:
# a Win32 helper under the same Wine (dialog-driver.exe) finds the dialog,
# clicks its buttons and reads its texts.
#
#   velmar_gui_scenario.sh bus          Connect CAN through the stand-in
#       canlib32.dll to a virtual bus that the Linux can-frame-player serves:
#       played frames reach the fields and the shared record (read by
#       read-driving-inputs.exe under the same Wine), Start/Stop record
#       writes record.txt, "Send test frames" is heard by a Linux capture,
#       the About box shows its Chinese text, Close ends the program and
#       releases the record.
#   velmar_gui_scenario.sh no-library   Connect CAN with no canlib32.dll:
#       the failure box, the status line, no crash.
#   velmar_gui_scenario.sh chain        the whole chain: Velmar.exe, connected
#       through the stand-in, publishes into the mapping "ucwinroadwithcan";
#       sim-host.exe drives car A with Sarnobel.dll from it (same prefix and
#       wine server, where named mappings live). A steering ramp with pedals
#       is played from Linux; every step the car is fed holds, field by
#       field, values those frames give, in the order played, and the car
#       turns the way the steering says.
#
# Environment: VELMAR_EXE, CANLIB_DLL, DRIVER_EXE, READER_EXE, PLAYER (the
# Linux can-frame-player; "bus" and "chain"), HOST_EXE, SARNOBEL_DLL,
# PLUGIN_CORE_DLL, HOST_SCENARIO ("chain" only), SHOT_DIR (where the
# screenshots are kept), GUI_PREFIX (the suite's prefix). Exit 0 pass,
# 1 fail, 77 skipped.
set -u
mode=${1:?bus or no-library}
work=$(mktemp -d)
pids=()
cleanup() {
  if ((failures > 0)); then cp "$work"/*.out "$work"/*.err "$SHOT_DIR"/ 2>/dev/null; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [[ $(type -t stop_server) == function ]] && stop_server
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/scenario_checks.sh"

for tool in Xvfb import; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (tools/install-deps.sh windows)"; exit 77; }
done
if [[ $mode != no-library && ! -x ${PLAYER:-} ]]; then
  echo "no Linux can-frame-player (configure with -DVELMAR_LINUX_TOOLS=<native build>/tools)"; exit 77
fi

export WINEDEBUG=-all LC_ALL=C.UTF-8

# A display of our own.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$work/display")

# A prefix of the GUI tests' own with a wine server of its own: the server's
# desktop process draws on the display it was started with, so every
# scenario starts the server afresh on its display and ends it.
export WINEPREFIX=${GUI_PREFIX:-$work/prefix}
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null
wineserver -p
stop_server() { wineserver -k 2>/dev/null; }
# The About box's Chinese text: Tahoma falls back on WenQuanYi Micro Hei.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null 2>&1 ||
  { echo "the prefix $WINEPREFIX could not be set up"; exit 1; }

driver() { echo "driver $*" >>"$work/driver.err"; wine "$DRIVER_EXE" "$@" 2>>"$work/driver.err"; }
reader() { wine "$READER_EXE" "$@"; }
shot() { import -window root "$SHOT_DIR/$1" 2>/dev/null || fail "screenshot $1"; }
mkdir -p "$SHOT_DIR"

cp "$VELMAR_EXE" "$work/Velmar.exe"
start_velmar() {
  (cd "$work" && exec wine Velmar.exe >"$work/velmar.out" 2>&1) &
  velmar=$!
  pids+=($velmar)
}
close_velmar() {
  driver find Velmar click 1001 gone || fail "Close did not end the dialog"
  local rc=0 waited=0
  while kill -0 "$velmar" 2>/dev/null && ((waited < 100)); do sleep 0.05; waited=$((waited + 1)); done
  if kill -0 "$velmar" 2>/dev/null; then fail "Velmar.exe still runs after Close"; return; fi
  wait "$velmar"; rc=$?
  check_eq "Velmar.exe's exit code after Close" 0 "$rc"
}

if [[ $mode == no-library ]]; then
  unset VELMAR_CAN_DEVICE
  start_velmar
  check_eq "status line at start" "Not connected" "$(driver find Velmar text 1020)"
  driver find Velmar click 1000 >/dev/null
  check_eq "the box's text" "Fail to open CAN bus" "$(driver find Warning statics)"
  shot velmar-win32-no-library.png
  driver find Warning click 1 gone || fail "the box did not go"
  check_eq "status line" "CAN library canlib32.dll not found" \
    "$(driver find Velmar wait-text 1020 'CAN library canlib32.dll not found')"
  check_eq "status details without a library" "" "$(driver find Velmar text 1021)"
  reader --check; check_eq "no record after a failed Connect CAN" 3 "$?"
  close_velmar
  ((failures > 0)) && cat "$work/driver.err"
  exit $((failures > 0))
fi

# --- bus and chain: Velmar.exe connected to a virtual bus ---
cp "$CANLIB_DLL" "$work/canlib32.dll"
# A virtual bus on a free port, served by the Linux capture.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  export VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:$port/can0
  "$PLAYER" capture --device "$VELMAR_CAN_DEVICE" --out "$work/capture.log" >"$work/capture.out" 2>&1 &
  capture=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break
    kill -0 $capture 2>/dev/null || break
    sleep 0.05
  done
  kill -0 $capture 2>/dev/null && break
done
pids+=($capture)

start_velmar
driver find Velmar click 1000 >/dev/null
check_eq "status line after Connect CAN" "Connected: canlib32 channel 0" \
  "$(driver find Velmar wait-text 1020 'Connected: canlib32 channel 0')"
details="$(driver find Velmar text 1021)"
[[ $details == *" fps, "*" send failures"* ]] || fail "the live status after Connect CAN: \"$details\""

if [[ $mode == chain ]]; then
  . "$(dirname "$0")/chain_drive.sh"
  close_velmar
  reader --check; check_eq "the record after Close (3: nobody holds it)" 3 "$?"
  ((failures > 0)) && cat "$work/driver.err"
  exit $((failures > 0))
fi

# steering 30, throttle 98, brake 7.5 and the further signals; 0x1A3 is
# ignored by the decoder.
cat >"$work/drive.log" <<'LOG'
(0.000000) can0 120#2C01000000000000
(0.010000) can0 279#FA
(0.020000) can0 28C#004B
(0.030000) can0 268#0001F00002F0
(0.040000) can0 3B6#0140
(0.050000) can0 260#00000000010F
(0.060000) can0 605#E803D007
(0.070000) can0 601#FFFFFFFF40420F00
(0.080000) can0 1A3#5A00000000000000
LOG
"$PLAYER" play "$work/drive.log" --device "$VELMAR_CAN_DEVICE" >"$work/play.out" 2>&1
check_eq "player's exit code" 0 "$?"

# The record, read inside Wine (named mappings live in wineserver).
record=""
for _ in $(seq 20); do
  record=$(reader | tr -d '\r' | tail -n 1)  # its stdout is in text mode
  [[ $record == "0.03846154 1 0.5" ]] && break
  sleep 0.1
done
# steering 30 of 780 either way, the throttle full, the brake at half.
check_eq "the shared record" "0.03846154 1 0.5" "$record"

fields=$(driver find Velmar wait-text 1017 0.10000000149 \
  text 1003 text 1004 text 1008 text 1009 text 1010 text 1011 text 1012 text 1013 text 1014 text 1015 text 1016 |
  tr '\n' ' ')
check_eq "the twelve fields" \
  "0.10000000149 30 0 98 7.5 -8.138156891 -15.08259201 0.5524320006 15.24374962 100 200 -1.00000001169e-007 " \
  "$fields"
shot velmar-win32.png

# Start/Stop record: record.txt in the program's folder, every line as the
# Linux build writes it for these frames (its recorder composed this line
# from the same twelve values); only the time of day differs.
driver find Velmar click 1006 >/dev/null
sleep 0.7
driver find Velmar click 1007 >/dev/null
sleep 0.3
size=$(stat -c %s "$work/record.txt" 2>/dev/null || echo 0)
sleep 0.4
check_eq "record.txt after Stop record" "$size" "$(stat -c %s "$work/record.txt" 2>/dev/null || echo 0)"
linux_values=' 30 0 98 7.5 -8.13816 -15.0826 0.552432 15.2437 100 200 -1e-007 0.1'
lines=0 bad=0
while IFS= read -r line; do
  lines=$((lines + 1))
  [[ $line =~ ^[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,3}(.*)$'\r'$ && ${BASH_REMATCH[1]} == "$linux_values" ]] ||
    { bad=$((bad + 1)); echo "record line: $(printf '%q' "$line")"; }
done <"$work/record.txt"
((lines >= 3)) || fail "record.txt holds $lines lines after 0.7 s of recording"
check_eq "record.txt lines unlike the Linux build's" 0 "$bad"

# Send test frames: the Linux capture hears the pair.
driver find Velmar click 1002 >/dev/null
heard=0
for _ in $(seq 40); do
  grep -q '1A3#5A00000000000000' "$work/capture.log" 2>/dev/null &&
    grep -q '137#0000005A00000000' "$work/capture.log" && { heard=1; break; }
  sleep 0.1
done
if ((heard == 0)); then
  kill -INT $capture; wait $capture 2>/dev/null
  grep -q '137#0000005A00000000' "$work/capture.log" && heard=1
fi
check_eq "test frames heard on the bus" 1 "$heard"

# The About entry of the window menu.
driver find Velmar syscommand 16 >/dev/null
about=$(driver find '关于 Velmar' statics)
check_eq "the About box's text" "Velmar 1.0.0.1，车辆 CAN 总线与驾驶模拟器之间的桥梁" "$about"
shot velmar-win32-about.png
driver find '关于 Velmar' click 1 gone || fail "the About box did not go"

close_velmar
reader --check; check_eq "the record after Close (3: nobody holds it)" 3 "$?"
((failures > 0)) && cat "$work/driver.err"
exit $((failures > 0))

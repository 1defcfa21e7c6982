#!/usr/bin/env bash
# The whole system on one machine with no vehicle and no hardware:
# a virtual CAN bus on a free local port, Velmar in a window, "Connect CAN"
# and "Start record" pressed as a person would, the frame player playing the
# sample drive, and sim-host with Sarnobel driving one car. Leaves everything
# in one folder, prints a summary, and fails unless Velmar decoded the drive
# and the car's inputs followed Velmar's record.
#
#   tools/demo/run-demo.sh [BUILD_DIR] [OUT_DIR]     (DEMO_SECONDS=30 by default)
# Velmar's window is on a private Xvfb of the demo's own, where pressing a
# button by its place moves no one's pointer. DEMO_SHOW=1 shows it on your
# display instead ($DISPLAY); its buttons are then pressed with the keyboard
# (the window takes the focus, the pointer stays where it is).
# OUT_DIR (demo-output/ by default) is a new or empty folder, or one that an
# earlier run made; a folder holding anything else is refused.
# DEMO_PROFILE=FILE runs the demo with a vehicle profile: the drive played
# is DEMO_DRIVE (default: NAME-drive.log beside NAME.profile), decoded and
# drawn offline through the profile, and Velmar is started with
# VELMAR_VEHICLE_PROFILE=FILE; the verdict is demo-profile-summary.sh's.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
OUT=${2:-$ROOT/demo-output}
RUN_SECONDS=${DEMO_SECONDS:-30}

VELMAR=$BUILD/bridge/gui/qt/Velmar
PLAYER=$BUILD/tools/can-frame-player/can-frame-player
HOST=$BUILD/host/sim-host
PLUGIN=$BUILD/plugin/libSarnobel.so
READER=$BUILD/tools/read-driving-inputs
PLOT=$BUILD/tools/record-plot/record-plot
SAMPLE=$ROOT/tools/can-frame-player/samples/synthetic_drive.log
PROFILE=${DEMO_PROFILE:-}
if [[ -n $PROFILE ]]; then
  [[ -f $PROFILE ]] || { echo "demo: DEMO_PROFILE '$PROFILE' is no file" >&2; exit 1; }
  PROFILE=$(cd "$(dirname "$PROFILE")" && pwd)/$(basename "$PROFILE")
  SAMPLE=${DEMO_DRIVE:-${PROFILE%.profile}-drive.log}
  [[ -f $SAMPLE ]] || { echo "demo: no drive for the profile: $SAMPLE is missing (DEMO_DRIVE=LOG names one)" >&2; exit 1; }
  SAMPLE=$(cd "$(dirname "$SAMPLE")" && pwd)/$(basename "$SAMPLE")
  export DEMO_PROFILE=$PROFILE DEMO_DRIVE=$SAMPLE  # absolute, for the run under the private /dev/shm
fi
SCENARIO=$ROOT/packaging/drive-with-sarnobel.scn
CENTRES=$BUILD/tests/support/dialog-centres
SHM_LAUNCHER=$ROOT/tests/support/private-shm.sh

# The demo deletes only what it made: OUT is a new or empty folder, or one
# that an earlier run marked as the demo's; of it, only these are removed.
OUTPUTS=(record.txt record.png car-path.png car-trace.csv host-trace.txt velmar-window.png sample-decoded.csv
         velmar.log xvfb.log xvfb.display sim-host.log player.log record-plot.log decode.log sample-decoded.png)
MARK=.velmar-demo-output
if [[ -e $OUT && ! -d $OUT ]]; then
  echo "demo: '$OUT' is not a folder; give a new or empty folder for the demo's files" >&2
  exit 1
fi
if [[ -d $OUT && ! -e $OUT/$MARK && -n $(ls -A "$OUT") ]]; then
  echo "demo: '$OUT' holds files that the demo did not make; give a new or empty folder for its files" >&2
  exit 1
fi
for f in "$VELMAR" "$PLAYER" "$HOST" "$PLUGIN" "$READER" "$PLOT" "$SAMPLE" "$CENTRES"; do
  [[ -e $f ]] || { echo "demo: $f is missing (run make build)" >&2; exit 1; }
done

say() { printf 'demo: %s\n' "$*"; }

# A record that another program holds is somebody's real set-up: leave it.
if "$READER" --check; then
  say "another program already holds the shared record \"ucwinroadwithcan\" (a Velmar of yours?)."
  say "Close it and run the demo again; nothing was started."
  exit 1
fi

# The demo's programs meet in a private, empty /dev/shm of their own (a
# mount namespace), so that nothing of it reaches this machine's record.
# Where no namespace can be made, the demo uses the machine's own.
if [[ ${VELMAR_PRIVATE_SHM:-} != 1 ]]; then
  if "$SHM_LAUNCHER" true 2>/dev/null; then
    exec "$SHM_LAUNCHER" "$ROOT/tools/demo/run-demo.sh" "$BUILD" "$OUT"
  fi
  say "no private /dev/shm can be made here (unshare failed): the demo uses this machine's shared record"
fi

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
echo "Made by tools/demo/run-demo.sh, which may empty this folder of its own files." >"$OUT/$MARK"
for f in "${OUTPUTS[@]}"; do rm -f "$OUT/$f"; done

PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
PORT=$(free_port)
DEVICE="virtualcan:tcp://127.0.0.1:$PORT/can0"

# Velmar's window: a private Xvfb, or the user's display under DEMO_SHOW=1.
PRESS=pointer
if [[ ${DEMO_SHOW:-} == 1 && -n ${DISPLAY:-} ]]; then
  PRESS=keyboard
  say "DEMO_SHOW=1: Velmar on your display $DISPLAY; its buttons are pressed with the keyboard"
else
  [[ ${DEMO_SHOW:-} != 1 ]] || say "DEMO_SHOW=1 but there is no display (DISPLAY is empty)"
  # -displayfd: Xvfb picks a free display itself and writes its number, and
  # a newline once it accepts clients. -noreset: no server reset (refusing
  # clients meanwhile) each time the last client, such as one of our
  # xdotool calls, leaves.
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$OUT/xvfb.display" >"$OUT/xvfb.log" 2>&1 &
  PIDS+=($!)
  n=""
  for _ in $(seq 100); do read -r n <"$OUT/xvfb.display" 2>/dev/null && [[ -n $n ]] && break; n=""; sleep 0.1; done
  [[ -n $n ]] || { say "Xvfb did not start; see $OUT/xvfb.log"; exit 1; }
  export DISPLAY=":$n"
  say "Velmar runs on a private Xvfb, $DISPLAY (DEMO_SHOW=1 to see it on your display)"
fi

# The drive as the decoder sees it, offline: what Velmar's record is
# checked against.
if [[ -n $PROFILE ]]; then
  say "vehicle profile $PROFILE, drive $SAMPLE"
  "$PLAYER" decode "$SAMPLE" --profile "$PROFILE" --out "$OUT/sample-decoded.csv" >"$OUT/decode.log" 2>&1 ||
    { say "the drive could not be decoded through the profile; see $OUT/decode.log"; exit 1; }
  "$PLOT" --profile "$PROFILE" -o "$OUT/sample-decoded.png" -t "The drive through $(basename "$PROFILE"), offline" \
    "$OUT/sample-decoded.csv" >/dev/null 2>>"$OUT/record-plot.log" || say "record-plot failed; see $OUT/record-plot.log"
else
  "$PLAYER" decode "$SAMPLE" --out "$OUT/sample-decoded.csv" >"$OUT/decode.log" 2>&1 ||
    { say "the sample drive could not be decoded; see $OUT/decode.log"; exit 1; }
fi

say "virtual CAN bus on 127.0.0.1:$PORT (VELMAR_CAN_DEVICE=$DEVICE)"
if [[ -n $PROFILE ]]; then
  ( cd "$OUT" && VELMAR_CAN_DEVICE=$DEVICE VELMAR_VEHICLE_PROFILE=$PROFILE exec "$VELMAR" ) >"$OUT/velmar.log" 2>&1 &
else
  ( cd "$OUT" && VELMAR_CAN_DEVICE=$DEVICE exec "$VELMAR" ) >"$OUT/velmar.log" 2>&1 &
fi
VELMAR_PID=$!
PIDS+=($VELMAR_PID)

WINDOW=""
for _ in $(seq 100); do
  WINDOW=$(xdotool search --pid "$VELMAR_PID" --name '^Velmar$' 2>/dev/null | head -n 1 || true)
  [[ -n $WINDOW ]] && break
  sleep 0.1
done
[[ -n $WINDOW ]] || { say "Velmar's window did not appear; see $OUT/velmar.log"; exit 1; }

# Where a button is, and its place in the focus order, follow from the
# window's size and the dialog's template; dialog-centres works them out.
read -r WIDTH HEIGHT < <(xdotool getwindowgeometry --shell "$WINDOW" | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w, h}')
FOCUS=0  # the dialog opens with the focus on its first tab stop
press() {  # press CONTROL (connect-can, start-record, stop-record, close)
  local name="" x="" y="" tab="" key="Tab" steps
  read -r name x y tab < <("$CENTRES" "$WIDTH" "$HEIGHT" "$1") || true
  [[ -n $tab ]] || { say "no place for \"$1\" in a window of ${WIDTH}x${HEIGHT}"; exit 1; }
  if [[ $PRESS == pointer ]]; then
    # The private server's pointer: nobody else's.
    xdotool mousemove --window "$WINDOW" "$x" "$y" click 1
    return
  fi
  # The keyboard: give the window the focus (a window manager's way, else
  # X's own), walk the focus to the button and press it with the space bar.
  xdotool windowactivate --sync "$WINDOW" 2>/dev/null || xdotool windowfocus --sync "$WINDOW"
  steps=$((tab - FOCUS))
  if ((steps < 0)); then steps=$((-steps)) key="shift+Tab"; fi
  if ((steps > 0)); then xdotool key --clearmodifiers --delay 30 $(printf "$key %.0s" $(seq "$steps")); fi
  xdotool key --clearmodifiers space
  FOCUS=$tab
}

say "pressing \"Connect CAN\""
press connect-can
for _ in $(seq 50); do "$READER" --check && break; sleep 0.1; done
"$READER" --check || { say "Velmar did not connect; see $OUT/velmar.log"; exit 1; }
say "pressing \"Start record\""
press start-record

say "sim-host: Sarnobel loaded, control switched on, car A reported; driving for ${RUN_SECONDS} s"
"$HOST" -D SARNOBEL="$PLUGIN" -D SECONDS="$RUN_SECONDS" --rate 100 \
  --trace "$OUT/host-trace.txt" --csv "$OUT/car-trace.csv" --png "$OUT/car-path.png" \
  "$SCENARIO" >"$OUT/sim-host.log" 2>&1 &
HOST_PID=$!
PIDS+=($HOST_PID)

say "can-frame-player: playing the sample drive onto the bus"
"$PLAYER" play "$SAMPLE" --device "$DEVICE" --loop --seconds "$RUN_SECONDS" >"$OUT/player.log" 2>&1 &
PLAYER_PID=$!
PIDS+=($PLAYER_PID)

sleep $((RUN_SECONDS / 2))
import -window "$WINDOW" "$OUT/velmar-window.png" 2>/dev/null || xwd -id "$WINDOW" -silent | convert xwd:- "$OUT/velmar-window.png"
say "screenshot of the Velmar window taken"

wait "$PLAYER_PID" || say "the frame player ended with status $?"
HOST_STATUS=0
wait "$HOST_PID" || HOST_STATUS=$?

say "pressing \"Stop record\" and \"Close\""
press stop-record
press close
for _ in $(seq 50); do kill -0 "$VELMAR_PID" 2>/dev/null || break; sleep 0.1; done
wait "$VELMAR_PID" 2>/dev/null || true

"$PLOT" -o "$OUT/record.png" -t "Velmar record of the demo drive" "$OUT/record.txt" >/dev/null 2>>"$OUT/record-plot.log" || \
  say "record-plot failed; see $OUT/record-plot.log"

# The summary and its verdict (tools/demo/demo-summary.sh).
SENT=$(sed -n 's/^sent \([0-9]*\) frames.*/\1/p' "$OUT/player.log")
SUMMARY_STATUS=0
if [[ -n $PROFILE ]]; then
  # The drive's frames, a candump log line each, against which the summary
  # says how much of the drive the player sent with --loop.
  DRIVE_FRAMES=$(awk '/^[ \t]*\(/ { n++ } END { print n + 0 }' "$SAMPLE")
  "$ROOT/tools/demo/demo-profile-summary.sh" "${SENT:-0}" "$OUT/sample-decoded.csv" "$PROFILE" "$OUT/car-trace.csv" \
    "$DRIVE_FRAMES" ||
    SUMMARY_STATUS=$?
else
  "$ROOT/tools/demo/demo-summary.sh" "${SENT:-0}" "$OUT/sample-decoded.csv" "$OUT/record.txt" "$OUT/car-trace.csv" ||
    SUMMARY_STATUS=$?
fi
cat <<SUMMARY
files in $OUT:
  record.txt          Velmar's record of the drive
  record.png          its signals over time
  sample-decoded.csv  the sample drive through the decoder, offline (can-frame-player decode)
  car-path.png        car A's path in the simulation
  car-trace.csv       car A's inputs and pose at every physics step
  host-trace.txt      every call Sarnobel made on the host
  velmar-window.png   Velmar's window mid-run
SUMMARY
[[ -z $PROFILE ]] || cat <<PROFILED
  (with DEMO_PROFILE: sample-decoded.csv is the drive through the profile, decode --profile;
  sample-decoded.png draws it)
PROFILED
[[ $HOST_STATUS -eq 0 ]] || { say "sim-host reported a failure (status $HOST_STATUS); see $OUT/sim-host.log"; exit 1; }
[[ $SUMMARY_STATUS -eq 0 ]] || exit 1

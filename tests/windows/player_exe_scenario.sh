#!/usr/bin/env bash
# can-frame-player.exe under Wine over the stand-in canlib32.dll, against a
# virtual bus that the Linux can-frame-player serves (no display needed):
#   - play: the sample log from a file, and a part of it from standard
#     input ("-"), arrive at a Linux capture frame for frame, in order;
#   - synth onto the bus: a second of the drive, as the Linux player
#     writes it into a log, is what the bus carried;
#   - capture: frames the Linux player plays are captured on Windows, in
#     a candump log with "\n" line ends;
#   - decode (no bus): the same CSV as the Linux player's;
#   - refusals: --listen-only and --data-bitrate (the six calls have no
#     such thing), a folder without canlib32.dll and a device of another
#     plugin exit 69 and say why.
#
# Environment: PLAYER_EXE (can-frame-player.exe), CANLIB_DLL (the stand-in),
# PLAYER (the Linux can-frame-player), SAMPLE_LOG, WINE. Exit 0 pass, 1 fail,
# 77 skipped.
set -u
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "${BASH_SOURCE[0]}")/scenario_checks.sh"
if [[ ! -x ${PLAYER:-} ]]; then
  echo "no Linux can-frame-player (configure with -DVELMAR_LINUX_TOOLS=<native build>/tools)"; exit 77
fi
wine=${WINE:-wine}
export WINEDEBUG=-all

# The program beside the stand-in library, and once more alone.
mkdir -p "$work/win" "$work/bare"
cp "$PLAYER_EXE" "$work/win/can-frame-player.exe"
cp "$CANLIB_DLL" "$work/win/canlib32.dll"
cp "$PLAYER_EXE" "$work/bare/can-frame-player.exe"
winplayer() { (cd "$work/win" && exec "$wine" can-frame-player.exe "$@"); }
# The program in folder $1 with the rest as its arguments: its exit code in
# rc, what it said (both streams) in said.
run_in() {
  local dir=$1
  shift
  (cd "$work/$dir" && exec "$wine" can-frame-player.exe "$@") >"$work/said" 2>&1
  rc=$?
  said=$(tr -d '\r' <"$work/said")
}
# A log's frames without their time stamps and interface names.
frames() { tr -d '\r' <"$1" | sed 's/^([^)]*) [^ ]* //'; }

# Serves a virtual bus on a free port with a Linux capture into $1 (more
# arguments: the capture's); sets VELMAR_CAN_DEVICE and server.
serve() {
  local out=$1
  shift
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    export VELMAR_CAN_DEVICE=virtualcan:tcp://127.0.0.1:$port/can0
    "$PLAYER" capture --device "$VELMAR_CAN_DEVICE" --out "$out" "$@" >"$out.out" 2>&1 &
    server=$!
    for _ in $(seq 100); do
      grep -q 'capturing from' "$out.out" 2>/dev/null && break
      kill -0 $server 2>/dev/null || break
      sleep 0.05
    done
    kill -0 $server 2>/dev/null && { pids+=($server); return 0; }
  done
  fail "no Linux capture could serve a bus"
  return 1
}
# Waits for the server to end by itself (its --count), at most 60 s.
server_done() {
  for _ in $(seq 600); do
    kill -0 $server 2>/dev/null || { wait $server; return $?; }
    sleep 0.1
  done
  kill $server 2>/dev/null
  return 124
}

total=$(wc -l <"$SAMPLE_LOG")
head -n 300 "$SAMPLE_LOG" >"$work/part.log"

# --- play from a file, then from standard input ---
serve "$work/heard.log" --count $((total + 300)) --seconds 120
run_in win play "$SAMPLE_LOG" --fast
check_eq "play from a file (exit code, word)" "0 sent $total frames" "$rc $said"
run_in win play - --fast <"$work/part.log"
check_eq "play from standard input (exit code, word)" "0 sent 300 frames" "$rc $said"
server_done
check_eq "the Linux capture's exit code" 0 "$?"
if cmp -s <(frames "$work/heard.log") <(cat <(frames "$SAMPLE_LOG") <(frames "$work/part.log")); then
  echo "ok: the bus carried the log's frames, then the part's, in order"
else
  fail "the bus did not carry the frames played ($(wc -l <"$work/heard.log") lines heard)"
  diff <(frames "$work/heard.log") <(cat <(frames "$SAMPLE_LOG") <(frames "$work/part.log")) | head -5
fi

# --- the synthetic drive onto the bus: a second of it is always the same
# frames, those the Linux player writes into a log for one second ---
"$PLAYER" synth --seconds 1 --out "$work/synth-expected.log" >/dev/null
drive=$(wc -l <"$work/synth-expected.log")
serve "$work/synth.log" --count "$drive" --seconds 120
run_in win synth --device canlib:0 --seconds 1
check_eq "synth onto the bus (exit code, word)" "0 sent $drive frames" "$rc $said"
server_done
check_eq "the Linux capture of the drive's exit code" 0 "$?"
if cmp -s <(frames "$work/synth.log") <(frames "$work/synth-expected.log"); then
  echo "ok: the bus carried the drive's $drive frames"
else
  fail "the bus did not carry the drive's frames"
  diff <(frames "$work/synth.log") <(frames "$work/synth-expected.log") | head -5
fi

# --- capture on Windows what the Linux player plays ---
serve "$work/served.log" --seconds 120
winplayer capture --out capture.log --count 300 --seconds 60 >"$work/wcap.out" 2>"$work/wcap.err" &
wcap=$!
pids+=($wcap)
for _ in $(seq 300); do
  grep -q 'capturing from canlib 0' "$work/wcap.err" 2>/dev/null && break
  kill -0 $wcap 2>/dev/null || break
  sleep 0.1
done
check_eq "the Windows capture is ready" "can-frame-player: capturing from canlib 0" "$(tr -d '\r' <"$work/wcap.err")"
"$PLAYER" play "$work/part.log" --device "$VELMAR_CAN_DEVICE" --fast >/dev/null
check_eq "the Linux player's exit code" 0 "$?"
wait $wcap
check_eq "the Windows capture's exit code" 0 "$?"
check_eq "the Windows capture's word" "captured 300 frames" "$(tr -d '\r' <"$work/wcap.out")"
if cmp -s <(frames "$work/win/capture.log") <(frames "$work/part.log"); then
  echo "ok: the Windows capture holds the frames played"
else
  fail "the Windows capture does not hold the frames played"
  diff <(frames "$work/win/capture.log") <(frames "$work/part.log") | head -5
fi
check_eq "the captured log's lines end in \\n alone, on can0" "0 300" \
  "$(grep -c $'\r' "$work/win/capture.log") $(grep -c '^([0-9]*\.[0-9]*) can0 ' "$work/win/capture.log")"

# --- refusals, with the bus still served ---
#  what | program's folder | arguments | the words said
while IFS='|' read -r what dir args words; do
  # shellcheck disable=SC2086
  run_in "$dir" $args
  check_eq "$what (exit code)" 69 "$rc"
  [[ $said == *"$words"* ]] || fail "$what: said [$said], not [...$words...]"
  [[ -e $work/$dir/refused.log ]] && fail "$what: a log was written"
done <<'CASES'
listen-only|win|capture --listen-only --out refused.log --seconds 5|canlib 0 cannot listen only
FD data rate|win|play --fast --data-bitrate 2000000 ../part.log|canlib 0: --data-bitrate 2000000 not set
no library|bare|capture --out refused.log --seconds 5|cannot open canlib:0: CAN library canlib32.dll not found
no library (play)|bare|play --fast ../part.log|cannot open canlib:0: CAN library canlib32.dll not found
a device of no library|win|capture --device virtualcan:tcp://127.0.0.1:1/can0 --out refused.log|no backend here opens virtualcan devices
CASES
kill $server 2>/dev/null; wait $server 2>/dev/null

# --- decode needs no bus: the Linux player's CSV, line for line ---
unset VELMAR_CAN_DEVICE
run_in bare decode "$SAMPLE_LOG" --out decoded.csv
check_eq "decode on Windows (exit code)" 0 "$rc"
"$PLAYER" decode "$SAMPLE_LOG" --out "$work/linux.csv" >/dev/null
if cmp -s <(tr -d '\r' <"$work/bare/decoded.csv") "$work/linux.csv"; then
  echo "ok: decode's CSV is the Linux player's ($(wc -l <"$work/linux.csv") lines)"
else
  fail "decode's CSV differs from the Linux player's: [$said]"
  diff <(tr -d '\r' <"$work/bare/decoded.csv") "$work/linux.csv" | head -5
fi

exit $((failures > 0))

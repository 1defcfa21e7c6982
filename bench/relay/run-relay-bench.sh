#!/usr/bin/env bash
# velmar-relay across a veth link between two network namespaces (each with
# a private /dev/shm), at 1 kHz record updates, beside a plain UDP sender and
# receiver of the same 12 bytes (the floor) and Cyclone's ddsperf ping/pong
# on the same link. Prints the figures; asserts none.
#   bench/relay/run-relay-bench.sh BUILD [SECONDS]
# Needs root (network namespaces). Exit status 1 when a run could not be
# made or produced no figures.
set -euo pipefail
BUILD=$(cd "${1:?usage: run-relay-bench.sh BUILD [SECONDS]}" && pwd)
SECS=${2:-10}
N=$((SECS * 1000))
TOOL=$BUILD/bench/relay/relay_bench_tool
RELAY=$BUILD/relay/velmar-relay
for f in "$TOOL" "$RELAY"; do [[ -x $f ]] || { echo "bench-relay: $f is not built" >&2; exit 1; }; done
command -v ddsperf >/dev/null || { echo "bench-relay: ddsperf is missing (tools/install-deps.sh relay)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "bench-relay: network namespaces need root; not run" >&2; exit 1; }
OUT=$(mktemp -d /tmp/velmar-relay-bench-XXXXXX)
TICK=$(getconf CLK_TCK)

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$OUT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

machine() {  # a network and mount namespace with its own /dev/shm, held by sleep
  unshare --net --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777,size=1m relay-shm /dev/shm && ip link set lo up && exec sleep 3600' \
    >/dev/null 2>&1 &
  echo $!
}
inside() { local m=$1; shift; nsenter -t "$m" -n -m -- "$@"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

CAR=$(machine); pids+=("$CAR")
SIM=$(machine); pids+=("$SIM")
for m in $CAR $SIM; do
  for _ in $(seq 50); do [[ $(cat /proc/$m/comm 2>/dev/null) == sleep ]] && break; sleep 0.05; done
done
inside "$CAR" ip link add relay0 type veth peer name relay0 netns "$SIM"
i=1
for m in $CAR $SIM; do
  inside "$m" ip addr add 10.77.0.$i/24 dev relay0
  inside "$m" ip link set relay0 up
  inside "$m" ip route add 224.0.0.0/4 dev relay0
  i=$((i + 1))
done

echo "bench-relay: $SECS s at 1 kHz across a veth pair ($(nproc) CPUs)"

# 1. The relay: record (car) -> send -> DDS -> receive -> record (sim), once
# best effort (the default) and once reliable. nsenter runs the program in
# its own place (no fork), so $! is the relay's process and /proc/$!/stat
# its CPU time.
relay_run() {  # NAME DOMAIN SAMPLES [RELAY OPTION...]
  local name=$1 domain=$2 samples=$3; shift 3
  nsenter -t "$SIM" -n -m -- "$RELAY" receive -d "$domain" "$@" >"$OUT/$name.receive.txt" 2>&1 & local rpid=$!
  pids+=("$rpid")
  nsenter -t "$CAR" -n -m -- "$RELAY" send -d "$domain" "$@" >"$OUT/$name.send.txt" 2>&1 & local spid=$!
  pids+=("$spid")
  inside "$SIM" "$TOOL" watch $((SECS + 6)) "$OUT/$name.seen" >"$OUT/$name.watch.txt" & local wpid=$!
  pids+=("$wpid")
  sleep 2
  inside "$CAR" "$TOOL" write "$samples" 1000 "$OUT/$name.written" & local writer=$!
  sleep 1.6  # the writer holds still for 1.5 s so that the sender finds the record
  local s0 r0 s1 r1
  s0=$(cpu_ticks "$spid"); r0=$(cpu_ticks "$rpid")
  if [[ $name == cut* ]]; then  # the link down for 2 s, 1.5 s into the writing
    sleep 1.5
    "$TOOL" now >"$OUT/$name.down"; inside "$CAR" ip link set relay0 down
    sleep 2
    "$TOOL" now >"$OUT/$name.up"; inside "$CAR" ip link set relay0 up
    inside "$CAR" ip route replace 224.0.0.0/4 dev relay0  # link down took the route with it
    inside "$SIM" ip route replace 224.0.0.0/4 dev relay0
  fi
  wait "$writer"
  s1=$(cpu_ticks "$spid"); r1=$(cpu_ticks "$rpid")
  wait "$wpid" || true
  kill "$spid" "$rpid"; wait "$spid" "$rpid" || true
  echo "$((s1 - s0)) $((r1 - r0))" >"$OUT/$name.cpu"
}
relay_run best-effort 42 "$N"
relay_run reliable 44 "$N" --reliability reliable
relay_run cut 46 6000
relay_run cut-peers 48 6000 --peers 10.77.0.1,10.77.0.2

# 2. The floor: the same 12 bytes in a plain UDP datagram.
inside "$SIM" "$TOOL" udp-recv 47000 $((SECS + 3)) "$OUT/udp.seen" & upid=$!; pids+=("$upid")
inside "$CAR" "$TOOL" udp-send 10.77.0.2 47000 "$N" 1000 "$OUT/udp.written"
wait "$upid" || true

# 3. The engine alone: ddsperf round trips of 12-byte samples at 1 kHz.
inside "$SIM" ddsperf -i 43 -D $((SECS + 3)) -u pong waitset >"$OUT/pong.txt" 2>&1 & ppid=$!; pids+=("$ppid")
inside "$CAR" ddsperf -i 43 -D "$SECS" -u ping 1000Hz size 12 waitset >"$OUT/ping.txt" 2>&1 || true
kill "$ppid" 2>/dev/null || true

echo
echo "record-to-record (car's record written -> sim's record holds it), one way:"
rc=0
"$TOOL" report "velmar-relay, best effort" "$OUT/best-effort.written" "$OUT/best-effort.seen" || rc=1
"$TOOL" report "velmar-relay, reliable" "$OUT/reliable.written" "$OUT/reliable.seen" || rc=1
"$TOOL" report "plain UDP datagram" "$OUT/udp.written" "$OUT/udp.seen" || rc=1
for name in best-effort reliable; do
  echo
  read -r s r <"$OUT/$name.cpu"
  awk -v s="$s" -v r="$r" -v t="$TICK" -v n="$N" -v name="$name" 'BEGIN {
    printf "%s: CPU per sample: send %.1f us, receive %.1f us (user+system over %d samples, %d Hz ticks)\n",
           name, s * 1e6 / t / n, r * 1e6 / t / n, n, t }'
  echo "  the receiver's busiest status line (latency from the sender's clock, record read -> written):"
  grep '^receive: [0-9]* samples/s' "$OUT/$name.receive.txt" | sort -t' ' -k2 -n | tail -n 1 | sed 's/^/    /'
  echo "  what the relay counted as lost (missed by sequence; sender polls late by over 1 ms):"
  grep '^receive: stopped' "$OUT/$name.receive.txt" | sed 's/^/    /'
  grep '^send: [0-9]* samples/s' "$OUT/$name.send.txt" | tail -n 1 | sed 's/^/    /'
  echo "  the bench's own reader of the far record (values it may have missed itself):"
  sed 's/^/    /' "$OUT/$name.watch.txt"
done
echo
for name in cut cut-peers; do
  [[ $name == cut ]] && echo "a link cut, multicast discovery (silence is reported after --deadline-ms, 50 ms):"
  [[ $name == cut-peers ]] && echo "a link cut, unicast peers:"
  "$TOOL" resume "$OUT/$name.seen" "$(cat "$OUT/$name.down")" "$(cat "$OUT/$name.up")" | sed 's/^/  /' || rc=1
  grep -E 'link (silent|back)' "$OUT/$name.receive.txt" | head -n 2 | sed 's/^/  /'
done
echo
"$TOOL" wake
echo
echo "ddsperf ping/pong, best effort, 12 bytes at 1 kHz (round trip, so twice one way):"
grep ' size 12 mean' "$OUT/ping.txt" | tail -n 3 | sed 's/^/  /' || { echo "  no figures"; tail -n 5 "$OUT/ping.txt"; rc=1; }
exit $rc

# How fast a stream of frames on vcan0 can be before a reader loses one,
# and what each frame costs it in CPU: our capture with our own SocketCAN
# backend (native), with Qt SerialBus's plug-in (qt), and candump, on the
# same cangen traffic; and CAN FD frames of 64 bytes at the full rate with our
# backend beside candump. Software emulation makes every rate slow, so the
# figures that mean something are the ratios.
. /velmar/guest-common.sh

# CPU time per frame in microseconds, from clock ticks.
per_frame() {
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK 2>/dev/null || echo 100)" \
    'BEGIN { if (n > 0) printf "%.1f", t * 1000000 / hz / n; else print "n/a" }'
}

best_native=0 best_qt=0 best_candump=0
# Bursts of N frames every millisecond, for about three seconds each; the
# last step sends 60,000 frames with no pause.
for step in "1 1" "1 2" "1 4" "1 8" "1 12" "1 16" "1 24" "1 32" "1 40" "1 48" "1 64" "0 1"; do
  set -- $step
  gap=$1 burst=$2
  FRAMES=$((burst * 3000))
  [ "$gap" = 0 ] && FRAMES=60000
  for BACKEND in native qt; do
    if [ $BACKEND = qt ]; then export VELMAR_CAN_BACKEND=qt; else unset VELMAR_CAN_BACKEND; fi
    start_candump vcan0 /tmp/b.candump
    if ! start_capture b socketcan:vcan0; then echo "velmar-bench the capture did not start"; break 2; fi
    ours0=$(cpu_ticks $CAPTURE) theirs0=$(cpu_ticks $CANDUMP)
    # One sender on CPU 0, 8-byte frames: the heaviest classic traffic.
    taskset 1 cangen vcan0 -n "$FRAMES" -g "$gap" -c "$burst" -L 8 -I i
    sleep 2
    ours_cpu=$(($(cpu_ticks $CAPTURE) - ours0)) theirs_cpu=$(($(cpu_ticks $CANDUMP) - theirs0))
    stop_capture
    stop_candump
    theirs=$(count_lines /tmp/b.candump)
    ours=$(count_lines /tmp/b.ours)
    # The rate the frames went out at, from the kernel's time stamps.
    rate=$(awk '{ t = substr($1, 2, length($1) - 2) } NR == 1 { first = t } { last = t }
                END { if (NR > 1 && last > first) printf "%.0f", (NR - 1) / (last - first); else print 0 }' /tmp/b.candump)
    echo "velmar-bench ${burst} every ${gap} ms: ${rate} frames/s, candump kept ${theirs} ($(per_frame $theirs_cpu $theirs) us CPU/frame), $BACKEND kept ${ours} ($(per_frame $ours_cpu $ours) us CPU/frame) of ${FRAMES}"
    [ "$theirs" -eq "$FRAMES" ] && [ "$rate" -gt "$best_candump" ] && best_candump=$rate
    if [ "$ours" -eq "$FRAMES" ]; then
      if [ $BACKEND = native ]; then [ "$rate" -gt "$best_native" ] && best_native=$rate
      else [ "$rate" -gt "$best_qt" ] && best_qt=$rate; fi
    fi
    # The step with the most frames gives the CPU figures.
    if [ "$gap" = 0 ]; then
      eval "cpu_$BACKEND=\$(per_frame $ours_cpu $ours)"
      eval "cpu_candump_$BACKEND=\$(per_frame $theirs_cpu $theirs)"
    fi
  done
done
# CAN FD: 60,000 frames of 64 bytes with no pause (cangen -f -L 64: -L is
# the length in bytes, rounded up to an FD length), our backend beside
# candump; twice, the figures of each run said, with the length candump saw.
unset VELMAR_CAN_BACKEND
BACKEND=native
for run in 1 2; do
  start_candump vcan0 /tmp/b.candump
  if ! start_capture b socketcan:vcan0; then echo "velmar-bench the FD capture did not start"; break; fi
  ours0=$(cpu_ticks $CAPTURE) theirs0=$(cpu_ticks $CANDUMP)
  taskset 1 cangen vcan0 -f -n 60000 -g 0 -L 64 -I i
  sleep 2
  ours_cpu=$(($(cpu_ticks $CAPTURE) - ours0)) theirs_cpu=$(($(cpu_ticks $CANDUMP) - theirs0))
  stop_capture
  stop_candump
  theirs=$(count_lines /tmp/b.candump)
  ours=$(count_lines /tmp/b.ours)
  fd_ours=$(grep -c '##' /tmp/b.ours)
  # "ID##F" then two digits a byte.
  fd_bytes=$(awk 'NR == 1 { d = $3; sub(/^[^#]*##./, "", d); print length(d) / 2 }' /tmp/b.candump)
  echo "velmar-bench FD ${fd_bytes:-?} bytes, run $run: candump kept ${theirs} ($(per_frame $theirs_cpu $theirs) us CPU/frame), native kept ${ours} (${fd_ours} FD; $(per_frame $ours_cpu $ours) us CPU/frame) of 60000"
done

echo "velmar-bench highest zero-loss rate: native ${best_native} frames/s, qt ${best_qt} frames/s, candump ${best_candump} frames/s"
echo "velmar-bench CPU per frame at the full rate: native ${cpu_native:-n/a} us (candump beside it ${cpu_candump_native:-n/a}), qt ${cpu_qt:-n/a} us (candump beside it ${cpu_candump_qt:-n/a})"
echo "velmar-bench done"

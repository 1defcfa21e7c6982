# How fast a stream of frames on vcan0 can be before our capture loses one,
# beside candump on the same traffic. Software emulation makes every rate
# slow, so the figure that means something is the ratio of the two.
. /velmar/guest-common.sh

best_ours=0
best_candump=0
# Bursts of N frames every millisecond, for about three seconds each; the
# last step sends 60,000 frames with no pause.
for step in "1 1" "1 2" "1 4" "1 8" "1 12" "1 16" "1 24" "1 32" "1 40" "1 48" "1 64" "0 1"; do
  set -- $step
  gap=$1 burst=$2
  FRAMES=$((burst * 3000))
  [ "$gap" = 0 ] && FRAMES=60000
  start_candump vcan0 /tmp/b.candump
  if ! start_capture b socketcan:vcan0; then echo "velmar-bench the capture did not start"; break; fi
  # One sender on CPU 0, 8-byte frames: the heaviest classic traffic.
  taskset 1 cangen vcan0 -n "$FRAMES" -g "$gap" -c "$burst" -L 8 -I i
  sleep 2
  stop_capture
  stop_candump
  theirs=$(count_lines /tmp/b.candump)
  ours=$(count_lines /tmp/b.ours)
  # The rate the frames went out at, from the kernel's time stamps.
  rate=$(awk '{ t = substr($1, 2, length($1) - 2) } NR == 1 { first = t } { last = t }
              END { if (NR > 1 && last > first) printf "%.0f", (NR - 1) / (last - first); else print 0 }' /tmp/b.candump)
  echo "velmar-bench ${burst} every ${gap} ms: ${rate} frames/s, candump kept ${theirs}, we kept ${ours} of ${FRAMES}"
  [ "$theirs" -eq "$FRAMES" ] && [ "$rate" -gt "$best_candump" ] && best_candump=$rate
  [ "$ours" -eq "$FRAMES" ] && [ "$rate" -gt "$best_ours" ] && best_ours=$rate
done
ratio=$(awk -v a="$best_ours" -v b="$best_candump" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')
echo "velmar-bench highest zero-loss rate: ours ${best_ours} frames/s, candump ${best_candump} frames/s, ratio ${ratio}"
echo "velmar-bench done"

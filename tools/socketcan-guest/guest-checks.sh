# Our CAN layer against the kernel's CAN stack and can-utils. The frame
# player is our side: its capture and play run the same backend the bridge
# reads with. Every check of the player runs twice: with our own SocketCAN
# backend (raw sockets, the programs' choice) and with Qt SerialBus's
# SocketCAN plug-in (VELMAR_CAN_BACKEND=qt); each line names the backend.
. /velmar/guest-common.sh

# 1. cangen's traffic, recorded by candump and by us at the same time:
# standard and extended identifiers, lengths 0 to 8, remote frames, four
# senders interleaved. The kernel keeps the order of frames that pass
# through one CPU; frames sent on two CPUs at once may reach two sockets in
# different orders, so every sender runs on CPU 0.
check_cangen() {
  start_candump vcan0 /tmp/c1.candump
  if ! start_capture c1 socketcan:vcan0; then fail cangen "the capture did not start: $(cat /tmp/c1.err)"; stop_candump; return; fi
  taskset 1 cangen vcan0 -n 1500 -g 2 &
  g1=$!
  taskset 1 cangen vcan0 -e -n 1500 -g 2 &
  g2=$!
  taskset 1 cangen vcan0 -R -n 400 -g 5 &
  g3=$!
  taskset 1 cangen vcan0 -e -R -n 200 -g 10 &
  g4=$!
  wait $g1 $g2 $g3 $g4
  # The backend under test is the one reading: only Qt's loads its plug-in.
  qt_plugin=$(grep -c libqtsocketcanbus /proc/$CAPTURE/maps)
  wait_for '[ $(count_lines /tmp/c1.candump) -ge 3600 ]' 20
  sleep 1
  stop_capture
  stop_candump
  frames /tmp/c1.candump >/tmp/c1.theirs
  frames /tmp/c1.ours >/tmp/c1.mine
  n=$(count_lines /tmp/c1.theirs)
  # The traffic must hold every kind, or the comparison proves little.
  std=$(grep -c '^[0-9A-F]\{3\}#' /tmp/c1.theirs)
  ext=$(grep -c '^[0-9A-F]\{8\}#' /tmp/c1.theirs)
  rtr=$(grep -c '#R' /tmp/c1.theirs)
  empty=$(grep -c '#$' /tmp/c1.theirs)
  full=$(grep -c '#[0-9A-F]\{16\}$' /tmp/c1.theirs)
  kinds="$std standard, $ext extended, $rtr remote, $empty empty, $full of 8 bytes"
  if { [ $BACKEND = native ] && [ "$qt_plugin" -ne 0 ]; } || { [ $BACKEND = qt ] && [ "$qt_plugin" -eq 0 ]; }; then
    fail cangen "the $BACKEND backend was not the one reading (Qt's SocketCAN plug-in mapped: $qt_plugin)"
  elif [ "$n" -ne 3600 ]; then
    fail cangen "candump recorded $n of 3600 frames"
  elif [ "$std" -eq 0 ] || [ "$ext" -eq 0 ] || [ "$rtr" -eq 0 ] || [ "$empty" -eq 0 ] || [ "$full" -eq 0 ]; then
    fail cangen "the traffic lacks a kind of frame ($kinds)"
  elif ! cmp -s /tmp/c1.theirs /tmp/c1.mine; then
    fail cangen "candump and we differ: $(count_lines /tmp/c1.mine) frames ours"
    show_difference /tmp/c1.theirs /tmp/c1.mine
  else
    pass cangen "the same $n frames in the same order ($kinds)"
  fi
}

# 2. The shipped sample drive played by us at its own pace, recorded by
# candump.
check_play() {
  start_candump vcan0 /tmp/c2.candump
  VELMAR_CAN_DEVICE=socketcan:vcan0 "$PLAYER" play /velmar/synthetic_drive.log >/tmp/c2.out 2>&1
  status=$?
  sleep 1
  stop_candump
  frames /velmar/synthetic_drive.log >/tmp/c2.sample
  frames /tmp/c2.candump >/tmp/c2.theirs
  n=$(count_lines /tmp/c2.sample)
  if [ $status -ne 0 ]; then
    fail play "the player ended with $status: $(cat /tmp/c2.out)"
  elif ! cmp -s /tmp/c2.sample /tmp/c2.theirs; then
    fail play "candump recorded $(count_lines /tmp/c2.theirs) of $n frames"
    show_difference /tmp/c2.sample /tmp/c2.theirs
  else
    pass play "candump recorded all $n frames in order, identifiers, flags and bytes as sent"
  fi
}

# 3. Interface $2 breaks under a running capture ($4) and is mended ($5):
# the capture goes on by itself, and does not spin meanwhile. $3 sends
# frames 100#NN before, 200#NN every 100 ms after.
check_recovery() {
  name=$1
  if ! start_capture c3 socketcan:$2; then fail $name "the capture did not start: $(cat /tmp/c3.err)"; return; fi
  for i in $(seq 1 20); do cansend $3 100#$(printf %02X "$i"); sleep 0.02; done
  sleep 0.5
  eval "$4"
  t0=$(cpu_ticks $CAPTURE)
  sleep 3
  t1=$(cpu_ticks $CAPTURE)
  eval "$5"
  for i in $(seq 0 39); do cansend $3 200#$(printf %02X "$i"); sleep 0.1; done
  sleep 0.5
  alive=yes
  kill -0 $CAPTURE 2>/dev/null || alive=no
  stop_capture
  frames /tmp/c3.ours >/tmp/c3.mine
  before=$(grep -c '^100#' /tmp/c3.mine)
  after=$(grep '^200#' /tmp/c3.mine | cut -d'#' -f2)
  first=$(echo "$after" | head -n1)
  got=$(echo "$after" | grep -c .)
  spent=$((t1 - t0))
  if [ $alive != yes ]; then
    fail $name "the capture ended: $(cat /tmp/c3.err)"
  elif [ "$before" -ne 20 ]; then
    fail $name "$before of the 20 frames before were captured"
  elif [ "$spent" -gt 100 ]; then
    fail $name "the capture used $spent ticks of CPU in the 3 s the interface was away"
  elif [ -z "$first" ]; then
    fail $name "nothing was captured after it came back: $(cat /tmp/c3.err)"
  else
    first=$(printf %d "0x$first")
    if [ "$first" -gt 12 ]; then
      fail $name "the first frame captured after it came back was sent $((first * 100)) ms after it"
    elif [ "$got" -ne $((40 - first)) ]; then
      fail $name "$got frames after it came back, from the one sent at $((first * 100)) ms on; some went missing"
    else
      reopened=$(grep -c 'reopening' /tmp/c3.err)
      pass $name "all 20 frames before, every frame from $((first * 100)) ms after it came back, one process throughout ($spent ticks of CPU while away, reopened $reopened times)"
    fi
  fi
}

# Interface $1 goes down and comes back up; on vcan0 and on an emulated
# Kvaser card, whose driver restarts its controller.
check_link_down_up() {
  check_recovery link-down-up-$1 $1 $2 "$IP link set $1 down" "$IP link set $1 up"
}

# The interface disappears, as a USB adapter does when unplugged, and a new
# one of the same name comes.
check_unplug() {
  check_recovery unplug vcan0 vcan0 "$IP link del dev vcan0" "$IP link add dev vcan0 type vcan && $IP link set vcan0 up"
}

# 5. Channel numbers count adapters (the two emulated Kvaser cards, can0 and
# can1 on one emulated bus) and not virtual interfaces; vcan0 is reached by
# pinning it.
check_channel_numbering() {
  if [ ! -e /sys/class/net/can0 ] || [ ! -e /sys/class/net/can1 ]; then
    fail channel-numbering "the guest has no emulated Kvaser cards"
    return
  fi
  # Channel 0 is can0: it hears can1 across the emulated bus, and not vcan0.
  if ! start_capture c4 ""; then fail channel-numbering "channel 0 did not open: $(cat /tmp/c4.err)"; return; fi
  label=$(sed -n 's/.*capturing from //p' /tmp/c4.err)
  cansend vcan0 124#22
  cansend can1 123#11
  sleep 1
  stop_capture
  heard=$(awk '{ print $2, $3 }' /tmp/c4.ours | tr '\n' ' ')
  # Channel 0 sends onto the same bus: can1 hears what we play. The remote
  # frame asks for no bytes: after one that asked for three, the emulated
  # cards heard a stray 000# and lost the remote frame when the check ran
  # again, with either backend playing.
  printf '(1.000000) can0 321#A1B2\n(1.010000) can0 1ABCDEF0#\n(1.020000) can0 322#R\n' >/tmp/c4.log
  start_candump can1 /tmp/c4.candump
  "$PLAYER" play /tmp/c4.log >/tmp/c4.play 2>&1
  played=$?
  sleep 0.5
  stop_candump
  sent=$(frames /tmp/c4.candump | tr '\n' ' ')
  if [ "$label" != "socketcan can0" ]; then
    fail channel-numbering "channel 0 is '$label', not socketcan can0"
  elif [ "$heard" != "can0 123#11 " ]; then
    fail channel-numbering "channel 0 heard '$heard' where only can0 123#11 was due"
  elif [ $played -ne 0 ] || [ "$sent" != "321#A1B2 1ABCDEF0# 322#R " ]; then
    fail channel-numbering "played onto channel 0 (status $played), can1 heard '$sent'"
  else
    pass channel-numbering "channel 0 is can0 (heard can1, can1 heard it), vcan0 is not counted"
  fi
}

# 5b. With the cards gone (the last checks, run after rmmod), vcan0 alone is
# not channel 0, but can be pinned.
check_vcan_alone() {
  "$PLAYER" capture --out /tmp/c4b.ours --seconds 1 >/tmp/c4b.out 2>&1
  alone=$?
  VELMAR_CAN_DEVICE=socketcan:vcan0 "$PLAYER" capture --out /tmp/c4c.ours --seconds 1 >/tmp/c4c.out 2>&1
  pinned=$?
  if [ $alone -ne 69 ] || ! grep -q 'cannot open CAN channel 0' /tmp/c4b.out; then
    fail vcan-alone "with vcan0 alone channel 0 gave status $alone: $(cat /tmp/c4b.out)"
  elif [ $pinned -ne 0 ]; then
    fail vcan-alone "socketcan:vcan0 could not be pinned: $(cat /tmp/c4c.out)"
  else
    pass vcan-alone "with vcan0 alone there is no channel 0 (status 69), and socketcan:vcan0 opens when pinned"
  fi
}

# 6. An error frame (here: controller restarted, no ACK) arrives as an error
# frame with its class, not as a data frame of identifier 0x120.
check_error_frame() {
  if ! start_capture c6 socketcan:vcan0; then fail error-frame "the capture did not start: $(cat /tmp/c6.err)"; return; fi
  cansend vcan0 20000120#0000000000000000
  cansend vcan0 120#0102
  sleep 1
  stop_capture
  got=$(frames /tmp/c6.ours | tr '\n' ' ')
  if [ "$got" != "20000120#0000000000000000 120#0102 " ]; then
    fail error-frame "captured '$got'"
  else
    pass error-frame "captured as 20000120#0000000000000000, apart from the data frame 120#0102"
  fi
}

# 7. The bit rate, set through our backend as root: 250 kbit/s on the
# emulated Kvaser card, read back with ip; 500 kbit/s again after. A vcan
# has none, and says so.
check_bit_rate() {
  "$PROBE" bitrate can0 250000 >/tmp/c7.out 2>&1
  set250=$?
  read250=$($IP -details link show can0 | sed -n 's/.*bitrate \([0-9]*\).*/\1/p' | head -n1)
  up250=$($IP link show can0 | grep -c 'state UP\|,UP')
  "$PROBE" bitrate can0 500000 >>/tmp/c7.out 2>&1
  set500=$?
  read500=$($IP -details link show can0 | sed -n 's/.*bitrate \([0-9]*\).*/\1/p' | head -n1)
  "$PROBE" bitrate vcan0 250000 >/tmp/c7.vcan 2>&1
  vcan=$(cat /tmp/c7.vcan | tr '\n' ' ')
  if [ $set250 -ne 0 ] || [ "$read250" != 250000 ]; then
    fail bit-rate "250000 set with status $set250, ip reads '$read250': $(cat /tmp/c7.out)"
  elif [ "$up250" -eq 0 ]; then
    fail bit-rate "can0 was left down after the change"
  elif [ $set500 -ne 0 ] || [ "$read500" != 500000 ]; then
    fail bit-rate "500000 set back with status $set500, ip reads '$read500'"
  elif ! echo "$vcan" | grep -q 'status -19' || ! echo "$vcan" | grep -q 'no bit rate'; then
    fail bit-rate "on vcan0: '$vcan'"
  else
    pass bit-rate "ip reads 250000 on can0 after we set it (and 500000 after we set that back); vcan0: '$vcan'"
  fi
}

# 8. Frames that pile up in a channel nobody reads: the socket's buffer
# keeps what it can, the rest is counted as lost, and the first frame after
# the gap carries the overrun flag.
check_overflow() {
  rm -f /tmp/overflow.sent /tmp/overflow.tail
  "$PROBE" overflow vcan0 - >/tmp/c8.out 2>&1 &
  probe=$!
  wait_for "grep -q ready /tmp/c8.out" 30
  taskset 1 cangen vcan0 -n 30000 -g 0 -L 8 -I i
  touch /tmp/overflow.sent
  # The kernel counts the drops at the end of the pile into the next frame.
  wait_for "grep -q drained /tmp/c8.out" 60
  cansend vcan0 7FF#01
  touch /tmp/overflow.tail
  wait $probe
  set -- $(grep '^read ' /tmp/c8.out)
  read=$2 lost=$4 flagged=$6 received=$8
  if [ -z "$read" ]; then
    fail overflow "the probe said '$(cat /tmp/c8.out)'"
  elif [ $((read + lost)) -ne 30001 ] || [ "$received" -ne 30001 ]; then
    fail overflow "$read read and $lost counted lost (received $received) of 30001 sent"
  elif [ "$lost" -gt 0 ] && [ "$flagged" -lt 1 ]; then
    fail overflow "$lost lost, and no frame carries the overrun flag"
  else
    pass overflow "30001 sent to an unread channel: $read kept in the socket's buffer, $lost counted lost, $flagged frames flagged after a gap"
  fi
}

# 9. The receive buffer the kernel gave, read back: as asked for root (it
# may pass net.core.rmem_max), capped for a user without CAP_NET_ADMIN, and
# then said once on stderr and kept as the channel's warning.
check_receive_buffer() {
  old_max=$(sysctl -n net.core.rmem_max)
  sysctl -q -w net.core.rmem_max=212992
  "$PROBE" buffer vcan0 0 >/tmp/c9.root 2>&1
  "$PROBE" buffer vcan0 65534 >/tmp/c9.user 2>/tmp/c9.err
  sysctl -q -w net.core.rmem_max="$old_max"
  said=$(grep -c 'socketcan:vcan0: receive buffer 212992 bytes of 4194304 asked' /tmp/c9.err)
  if ! grep -qx 'warning none' /tmp/c9.root; then
    fail receive-buffer "as root: '$(cat /tmp/c9.root)'"
  elif ! grep -q '^warning receive buffer 212992 bytes of 4194304 asked (net.core.rmem_max)' /tmp/c9.user || [ "$said" -ne 1 ]; then
    fail receive-buffer "without CAP_NET_ADMIN: '$(cat /tmp/c9.user)', stderr '$(cat /tmp/c9.err)'"
  else
    pass receive-buffer "as asked for root; without CAP_NET_ADMIN: '$(cat /tmp/c9.user)'"
  fi
}


# 10. CAN FD on vcan0 (a vcan's MTU is CANFD_MTU): cangen's FD traffic ($2),
# recorded by candump and by us at the same time: every frame, byte for
# byte, in order, the flags digit of candump's "ID##<flags><data>" too.
check_fd_cangen() {
  name=$1
  start_candump vcan0 /tmp/c10.candump
  if ! start_capture c10 socketcan:vcan0; then fail $name "the capture did not start: $(cat /tmp/c10.err)"; stop_candump; return; fi
  eval "$2"
  wait_for "[ \$(count_lines /tmp/c10.candump) -ge $3 ]" 20
  sleep 1
  stop_capture
  stop_candump
  frames /tmp/c10.candump >/tmp/c10.theirs
  frames /tmp/c10.ours >/tmp/c10.mine
  n=$(count_lines /tmp/c10.theirs)
  fd=$(grep -c '##' /tmp/c10.theirs)
  # The digit holds CANFD_BRS (1), CANFD_ESI (2) and, on kernels that set
  # it in what they deliver, CANFD_FDF (4).
  brs=$(grep -c '##[13579BDF]' /tmp/c10.theirs)
  esi=$(grep -c '##[2367ABEF]' /tmp/c10.theirs)
  long=$(grep -c '##.[0-9A-F]\{128\}$' /tmp/c10.theirs)
  kinds="$fd FD ($brs bit-rate switch, $esi error state, $long of 64 bytes), $((n - fd)) classic"
  if [ "$n" -ne "$3" ]; then
    fail $name "candump recorded $n of $3 frames"
  elif [ "$fd" -eq 0 ] || [ "$long" -eq 0 ] || { [ "$4" = mixed ] && [ "$fd" -eq "$n" ]; }; then
    fail $name "the traffic lacks a kind of frame ($kinds)"
  elif ! cmp -s /tmp/c10.theirs /tmp/c10.mine; then
    fail $name "candump and we differ: $(count_lines /tmp/c10.mine) frames ours ($kinds)"
    show_difference /tmp/c10.theirs /tmp/c10.mine
  else
    pass $name "the same $n frames in the same order, byte for byte ($kinds)"
  fi
}

# 11. FD frames played by us onto vcan0, heard by candump as sent. The
# flags digits are as this kernel's candump writes them: the FDF bit (4)
# with the bit-rate switch (1) and error state (2) bits.
check_fd_play() {
  {
    echo "(1.000000) vcan0 123##5$(printf '%02X' $(seq 0 63))"
    echo "(1.001000) vcan0 1ABCDEF0##6A1B2C3D4E5F60718"
    echo "(1.002000) vcan0 7FF##7"
    echo "(1.003000) vcan0 321#A1B2"
    echo "(1.004000) vcan0 042##4$(printf '%02X' $(seq 1 12))"
  } >/tmp/c11.log
  start_candump vcan0 /tmp/c11.candump
  VELMAR_CAN_DEVICE=socketcan:vcan0 "$PLAYER" play /tmp/c11.log >/tmp/c11.out 2>&1
  status=$?
  sleep 1
  stop_candump
  frames /tmp/c11.log >/tmp/c11.sent
  frames /tmp/c11.candump >/tmp/c11.theirs
  if [ $status -ne 0 ]; then
    fail fd-play "the player ended with $status: $(cat /tmp/c11.out)"
  elif ! cmp -s /tmp/c11.sent /tmp/c11.theirs; then
    fail fd-play "candump recorded $(count_lines /tmp/c11.theirs) of 5 frames"
    show_difference /tmp/c11.sent /tmp/c11.theirs
  else
    pass fd-play "candump heard all 5 frames as played (64, 8, 0 and 12 bytes of FD with each flags digit, one classic)"
  fi
}

# The emulated card's bit rate and whether its link went down and up.
card_rate() { $IP -details link show $1 | sed -n 's/.*bitrate \([0-9]*\).*/\1/p' | head -n1; }
# Every change of a link (down, up, a new bit rate) as `ip monitor` hears
# it; a CAN driver's carrier does not tell (it stays on across down and up).
watch_links() { $IP monitor link >/tmp/links.mon 2>&1 & MONITOR=$!; sleep 0.3; }
link_changes() { sleep 0.3; kill $MONITOR; wait $MONITOR 2>/dev/null; grep -c ": $1:" /tmp/links.mon; }
card_up() { $IP link show $1 | grep -c 'state UP\|,UP'; }

# 12. An interface set up at 250 kbit/s by hand is left so by a capture that
# asks for no bit rate: still 250 kbit/s, up, never taken down.
check_rate_left_alone() {
  $IP link set can0 down && $IP link set can0 type can bitrate 250000 && $IP link set can0 up
  watch_links
  if ! start_capture c12 socketcan:can0; then fail rate-left-alone "the capture did not start: $(cat /tmp/c12.err)"; link_changes can0 >/dev/null; return; fi
  cansend can1 123#11
  sleep 1
  stop_capture
  flips=$(link_changes can0)
  rate=$(card_rate can0) up=$(card_up can0)
  heard=$(frames /tmp/c12.ours | tr '\n' ' ')
  $IP link set can0 down && $IP link set can0 type can bitrate 500000 && $IP link set can0 up
  if [ "$rate" != 250000 ] || [ "$up" -eq 0 ] || [ "$flips" -ne 0 ]; then
    fail rate-left-alone "after the capture can0 is at '$rate' bit/s, up: $up, its link went down and up $flips times: $(cat /tmp/c12.err)"
  elif [ "$heard" != "123#11 " ]; then
    fail rate-left-alone "the capture heard '$heard' at 250 kbit/s"
  else
    pass rate-left-alone "can0 stays at 250000 bit/s and up (no link change) under a capture, which heard can1 at that rate"
  fi
}

# 13. Asked for the rate it runs at, the card is left alone (no link change,
# no privilege needed); asked a data-phase rate, the card without CAN FD says
# so and is left alone too; listen-only is set once, and asked again is
# left alone.
check_settings() {
  watch_links
  "$PROBE" bitrate can0 500000 >/tmp/c13.same 2>&1
  same=$?
  flips_same=$(link_changes can0)
  watch_links
  "$PROBE" databitrate can0 2000000 >/tmp/c13.fd 2>&1
  fd=$(cat /tmp/c13.fd | tr '\n' ' ')
  flips_fd=$(link_changes can0)
  watch_links
  "$PROBE" listenonly can0 - >/tmp/c13.lo 2>&1
  lo=$?
  flips_lo=$(link_changes can0)
  mode=$($IP -details link show can0 | grep -c 'LISTEN-ONLY')
  watch_links
  "$PROBE" listenonly can0 - >>/tmp/c13.lo 2>&1
  lo2=$?
  flips_lo2=$(link_changes can0)
  up=$(card_up can0) rate=$(card_rate can0)
  $IP link set can0 down && $IP link set can0 type can listen-only off && $IP link set can0 up
  if [ $same -ne 0 ] || [ "$flips_same" -ne 0 ]; then
    fail settings "500000 asked at 500000: status $same, link changes $flips_same: $(cat /tmp/c13.same)"
  elif ! echo "$fd" | grep -q 'status -19' || ! echo "$fd" | grep -q 'no CAN FD' || [ "$flips_fd" -ne 0 ]; then
    fail settings "a data rate on a card without FD: '$fd', link changes $flips_fd"
  elif [ $lo -ne 0 ] || [ "$mode" -eq 0 ] || [ "$flips_lo" -eq 0 ] || [ $lo2 -ne 0 ] || [ "$flips_lo2" -ne 0 ] || [ "$up" -eq 0 ] || [ "$rate" != 500000 ]; then
    fail settings "listen-only: status $lo then $lo2, ip shows it: $mode, link changes $flips_lo then $flips_lo2, up $up, rate $rate: $(cat /tmp/c13.lo)"
  else
    pass settings "the rate it runs at and a data rate on a card without FD leave can0 alone (no link change); listen-only set ($flips_lo link changes, up again at 500000), asked again left alone"
  fi
}

# --- Link settings and link state under our capture and play (native
# backend). A bus we were asked to change is said to be changed and is put
# back as it was found at the end, also when stopped by a signal; a link
# that goes down under a capture is in its summary, with how long; error
# frames captured are counted by class.

# can0 as the checks below expect it: 500 kbit/s, listen-only off, up.
card_reset() { $IP link set $1 down && $IP link set $1 type can bitrate 500000 listen-only off && $IP link set $1 up; }
card_listen_only() { $IP -details link show $1 | grep -c 'LISTEN-ONLY'; }
# How $1 is, in one word list: rate, listen-only (0 or 1), up (0 or 1).
card_as_is() { echo "rate $(card_rate $1) listen-only $(card_listen_only $1) up $(card_up $1)"; }

# 18. Played with --bitrate at a rate that changes it, every frame is heard
# by the other node, the first too, three times running; the rate is said,
# and can0 is back at 500 kbit/s after each.
check_play_rate() {
  printf '(1.000000) can0 101#01\n(1.010000) can0 102#02\n(1.020000) can0 103#03\n' >/tmp/c18.log
  problems=
  for round in 1 2 3; do
    card_reset can0
    start_candump can1 /tmp/c18.candump
    "$PLAYER" play /tmp/c18.log --device socketcan:can0 --bitrate 250000 >/tmp/c18.out 2>/tmp/c18.err
    played=$?
    sleep 0.5
    stop_candump
    heard=$(frames /tmp/c18.candump | tr '\n' ' ')
    after=$(card_as_is can0)
    if [ $played -ne 0 ] || [ "$heard" != "101#01 102#02 103#03 " ]; then
      problems="$problems; round $round: status $played, can1 heard '$heard': $(cat /tmp/c18.out /tmp/c18.err | tr '\n' ' ')"
    elif ! grep -q 'bit rate set to 250000 (was 500000) for this run' /tmp/c18.err; then
      problems="$problems; round $round: the rate was not said: $(cat /tmp/c18.err | tr '\n' ' ')"
    elif [ "$after" != "rate 500000 listen-only 0 up 1" ]; then
      problems="$problems; round $round: can0 left '$after': $(cat /tmp/c18.err | tr '\n' ' ')"
    fi
  done
  card_reset can0
  if [ -n "$problems" ]; then
    fail play-rate "${problems#; }"
  else
    pass play-rate "3 of 3 plays at 250000 onto can0 at 500000: can1 heard every frame, the first too; the rate said, can0 back at 500000 after each"
  fi
}

# 19. A capture asked a rate and listen-only says both, and nothing of a
# link going down (that was ours); stopped by SIGINT or SIGTERM it puts can0
# back as it was. A capture of can0 found down puts the rate back and leaves
# the link down.
check_capture_settings() {
  problems=
  for signal in INT TERM; do
    card_reset can0
    rm -f /tmp/c19.ours
    "$PLAYER" capture --device socketcan:can0 --bitrate 250000 --listen-only --out /tmp/c19.ours >/tmp/c19.out 2>/tmp/c19.err &
    capture=$!
    if ! wait_for "grep -q 'capturing from' /tmp/c19.err" 60; then
      problems="$problems; SIG$signal: the capture did not start: $(cat /tmp/c19.err | tr '\n' ' ')"
      kill $capture; wait $capture
      continue
    fi
    during=$(card_as_is can0)
    cansend can1 123#11
    sleep 0.5
    kill -$signal $capture
    wait $capture
    status=$?
    after=$(card_as_is can0)
    said=$(cat /tmp/c19.err | tr '\n' ' ')
    if [ $status -ne 0 ]; then
      problems="$problems; SIG$signal: status $status: $said"
    elif [ "$during" != "rate 250000 listen-only 1 up 1" ]; then
      problems="$problems; SIG$signal: can0 was '$during' while capturing"
    elif ! grep -q 'bit rate set to 250000 (was 500000) for this run' /tmp/c19.err || ! grep -q 'listen-only set for this run' /tmp/c19.err; then
      problems="$problems; SIG$signal: what was set was not said: $said"
    elif grep -q 'is down' /tmp/c19.err; then
      problems="$problems; SIG$signal: our own change of can0 was said as its link going down: $said"
    elif [ "$after" != "rate 500000 listen-only 0 up 1" ] || ! grep -q 'put back as found' /tmp/c19.err; then
      problems="$problems; SIG$signal: can0 left '$after': $said"
    fi
  done
  card_reset can0
  $IP link set can0 down
  "$PLAYER" capture --device socketcan:can0 --bitrate 250000 --seconds 1 --out /tmp/c19.ours >/tmp/c19.out 2>/tmp/c19.err
  status=$?
  after=$(card_as_is can0)
  if [ $status -ne 69 ] || [ "$after" != "rate 500000 listen-only 0 up 0" ]; then
    problems="$problems; can0 found down: status $status, left '$after': $(cat /tmp/c19.out /tmp/c19.err | tr '\n' ' ')"
  fi
  card_reset can0
  if [ -n "$problems" ]; then
    fail capture-settings "${problems#; }"
  else
    pass capture-settings "250000 and listen-only said, no link-down line, can0 put back (500000, listen-only off, up) after SIGINT and SIGTERM; found down, put back and left down (status 69)"
    echo "velmar-detail the capture said: $said"
  fi
}

# 20. Interface $1 goes down for 2 s under a capture ($2 sends a frame
# before and after): its summary says how long; a capture of $1 while it is
# down throughout says so and fails (69).
check_capture_link_down() {
  name=capture-link-down-$1
  rm -f /tmp/c20.ours
  "$PLAYER" capture --device socketcan:$1 --out /tmp/c20.ours >/tmp/c20.out 2>/tmp/c20.err &
  capture=$!
  if ! wait_for "grep -q 'capturing from' /tmp/c20.err" 60; then fail $name "the capture did not start: $(cat /tmp/c20.err)"; kill $capture; wait $capture; return; fi
  cansend $2 100#01
  sleep 0.5
  $IP link set $1 down
  sleep 2
  $IP link set $1 up
  sleep 0.5
  cansend $2 100#02
  sleep 0.5
  kill -INT $capture
  wait $capture
  status=$?
  summary=$(cat /tmp/c20.out)
  down=$(sed -n 's/.*was down for \([0-9.]*\) s.*/\1/p' /tmp/c20.out)
  tenths=$(echo "${down:-0}" | tr -d .)
  $IP link set $1 down
  "$PLAYER" capture --device socketcan:$1 --seconds 1 --out /tmp/c20.ours >/tmp/c20b.out 2>/tmp/c20b.err
  throughout=$?
  $IP link set $1 up
  if [ $status -ne 0 ] || [ -z "$down" ]; then
    fail $name "down for 2 s: status $status, '$summary': $(cat /tmp/c20.err | tr '\n' ' ')"
  elif [ "$tenths" -lt 15 ] || [ "$tenths" -gt 35 ]; then
    fail $name "down for 2 s, the summary says $down s: '$summary'"
  elif [ $throughout -ne 69 ] || ! grep -q 'was down throughout' /tmp/c20b.out; then
    fail $name "down throughout: status $throughout, '$(cat /tmp/c20b.out /tmp/c20b.err | tr '\n' ' ')'"
  else
    pass $name "down for 2 s: '$summary'; down throughout: status 69, '$(cat /tmp/c20b.out)'"
  fi
}

# 21. The error frames a capture took, in its summary by class.
check_capture_error_classes() {
  if ! start_capture c21 socketcan:vcan0; then fail capture-error-classes "the capture did not start: $(cat /tmp/c21.err)"; return; fi
  cansend vcan0 20000120#0000000000000000
  cansend vcan0 20000040#0000000000000000
  cansend vcan0 20000004#0004000000000000
  cansend vcan0 120#0102
  sleep 1
  stop_capture
  summary=$(cat /tmp/c21.out)
  if ! echo "$summary" | grep -q '^captured 4 frames, 3 error frames (1 controller, 1 no ACK, 1 bus off, 1 restarted)$'; then
    fail capture-error-classes "the summary is '$summary'"
  else
    pass capture-error-classes "'$summary'"
  fi
}

run_link_setting_checks() {
  check_play_rate
  check_capture_settings
  check_capture_link_down vcan0 vcan0
  check_capture_link_down can0 can1
  check_capture_error_classes
}
# --- end of the link settings and link state checks

# 14. The controller's state on the status path: error-active on the
# running card, stopped while its link is down, unknown on vcan0 (no
# controller). The emulated cards deliver every frame and raise no bus
# errors, so error-passive and bus-off cannot be made here: a frame sent
# by can0 with can1 down is tried, and what the state became is said.
check_health() {
  active=$("$PROBE" health can0 - 2>&1)
  $IP link set can1 down
  stopped=$("$PROBE" health can1 - 2>&1)
  for i in $(seq 1 50); do cansend can0 100#01 2>/dev/null; done
  sleep 0.5
  alone=$("$PROBE" health can0 - 2>&1)
  $IP link set can1 up
  vcan=$("$PROBE" health vcan0 - 2>&1)
  if ! echo "$active" | grep -q '^state error-active tx [0-9]* rx [0-9]* fd no$'; then
    fail health "the running can0: '$active'"
  elif ! echo "$stopped" | grep -q '^state stopped'; then
    fail health "can1 down: '$stopped'"
  elif [ "$vcan" != "state unknown fd yes" ]; then
    fail health "vcan0: '$vcan'"
  else
    pass health "can0 '$active', can1 down '$stopped', vcan0 '$vcan'"
  fi
  echo "velmar-note bus-off: 50 frames sent by can0 with no other node up left it '$alone' (the emulation raises no bus errors: bus-off is not seen here)"
}

# --- The bus as a backend finds it, with either backend (Qt's SocketCAN
# plug-in sets a bit rate of its own and takes no FD frames unless told).

# 15. A card left down at 250 kbit/s by hand, captured from with no bit rate
# asked: it stays down at 250 kbit/s, and the capture says it was down
# throughout (exit 69) rather than bring it up or set a rate of its own.
check_down_left_alone() {
  $IP link set can0 down && $IP link set can0 type can bitrate 250000
  watch_links
  "$PLAYER" capture --device socketcan:can0 --out /tmp/c15.ours --seconds 2 >/tmp/c15.out 2>/tmp/c15.err
  status=$?
  flips=$(link_changes can0)
  rate=$(card_rate can0) up=$(card_up can0)
  said=$(cat /tmp/c15.out /tmp/c15.err | tr '\n' ' ')
  $IP link set can0 type can bitrate 500000 && $IP link set can0 up
  if [ "$rate" != 250000 ] || [ "$up" -ne 0 ] || [ "$flips" -ne 0 ]; then
    fail down-left-alone "after the capture can0 is at '$rate' bit/s, up: $up, link changes: $flips: $said"
  elif [ $status -ne 69 ] || ! grep -q 'was down throughout' /tmp/c15.out; then
    fail down-left-alone "the capture of the down can0 ended with $status: $said"
  else
    pass down-left-alone "can0 stays down at 250000 bit/s (no link change); the capture: '$(cat /tmp/c15.out)', status 69"
  fi
}

# 16. Asked for 250 kbit/s, a capture sets it on the card running at 500
# kbit/s, up again, says so, and puts the card back as it found it when it
# ends.
check_rate_asked() {
  card_reset can0
  "$PLAYER" capture --device socketcan:can0 --bitrate 250000 --out /tmp/c16.ours >/tmp/c16.out 2>/tmp/c16.err &
  capture=$!
  if ! wait_for "grep -q 'capturing from' /tmp/c16.err" 60; then
    fail rate-asked "the capture did not start: $(cat /tmp/c16.err | tr '\n' ' ')"
    kill $capture; wait $capture
    card_reset can0
    return
  fi
  during=$(card_as_is can0)
  kill -INT $capture
  wait $capture
  status=$?
  after=$(card_as_is can0)
  said=$(cat /tmp/c16.out /tmp/c16.err | tr '\n' ' ')
  card_reset can0
  if [ $status -ne 0 ] || [ "$during" != "rate 250000 listen-only 0 up 1" ]; then
    fail rate-asked "--bitrate 250000: status $status, can0 '$during' while capturing: $said"
  elif ! grep -q 'bit rate set to 250000 (was 500000) for this run' /tmp/c16.err; then
    fail rate-asked "the rate set was not said: $said"
  elif [ "$after" != "rate 500000 listen-only 0 up 1" ] || ! grep -q 'put back as found' /tmp/c16.err; then
    fail rate-asked "can0 left '$after' after the capture: $said"
  else
    pass rate-asked "--bitrate 250000 set on can0 (it ran at 500000) and said, up again, put back at 500000 when the capture ended"
  fi
}

# 17. vcan0 without FD (MTU 16) when a capture opens it, made FD (MTU 72)
# under the capture: the FD frames sent after that are captured, every one.
check_fd_later() {
  $IP link set vcan0 down && $IP link set vcan0 mtu 16 && $IP link set vcan0 up
  if ! start_capture c17 socketcan:vcan0; then
    fail fd-later "the capture did not start: $(cat /tmp/c17.err)"
    $IP link set vcan0 down && $IP link set vcan0 mtu 72 && $IP link set vcan0 up
    return
  fi
  cansend vcan0 101#01
  $IP link set vcan0 down && $IP link set vcan0 mtu 72 && $IP link set vcan0 up
  # Both backends look at the MTU every quarter of a second.
  sleep 1
  taskset 1 cangen vcan0 -f -n 50 -g 2
  sleep 1
  stop_capture
  classic=$(frames /tmp/c17.ours | grep -c '^101#01$')
  fd=$(frames /tmp/c17.ours | grep -c '##')
  if [ "$classic" -ne 1 ] || [ "$fd" -ne 50 ]; then
    fail fd-later "captured $classic of 1 classic frame before, $fd of 50 FD frames after vcan0 came to carry FD: $(cat /tmp/c17.out /tmp/c17.err | tr '\n' ' ')"
  else
    pass fd-later "the classic frame before, and all 50 FD frames sent once vcan0 carried FD: '$(cat /tmp/c17.out)'"
  fi
}

# Checks 15 to 17 with this backend; with Qt's, checks 10 and 12 too (the native
# backend runs those in its own list below). Qt's plug-in took no FD frame
# before it was told: cangen -f's all vanished, and of cangen -m's only the
# classic half (about 1000 of 2000) arrived, said to be all.
check_bus_as_found() {
  check_down_left_alone
  check_rate_asked
  check_fd_later
  [ $BACKEND = qt ] || return 0
  check_rate_left_alone
  check_fd_cangen fd-cangen-f "taskset 1 cangen vcan0 -f -n 600 -g 2 -L i & g1=\$!; taskset 1 cangen vcan0 -b -n 600 -g 2 & g2=\$!; taskset 1 cangen vcan0 -E -e -n 600 -g 2 & g3=\$!; wait \$g1 \$g2 \$g3" 1800 fd
  check_fd_cangen fd-cangen-m "taskset 1 cangen vcan0 -m -n 2000 -g 2" 2000 mixed
}

# SOCKETCAN_GUEST_ONLY on the host (run-guest.sh) names the checks to run
# instead of all: "qt:check_bus_as_found native:check_link_down_up:can0:can1"
# runs those functions with those backends (and arguments after further
# colons), and nothing else.
if [ -n "$ONLY" ]; then
  for what in $(echo "$ONLY" | tr ',' ' '); do
    BACKEND=${what%%:*}
    if [ $BACKEND = qt ]; then export VELMAR_CAN_BACKEND=qt; else unset VELMAR_CAN_BACKEND; fi
    $(echo "${what#*:}" | tr ':' ' ')
  done
  echo "velmar-checks done"
  exit 0
fi

for BACKEND in native qt; do
  if [ $BACKEND = qt ]; then export VELMAR_CAN_BACKEND=qt; else unset VELMAR_CAN_BACKEND; fi
  check_cangen
  check_play
  check_link_down_up vcan0 vcan0
  check_link_down_up can0 can1
  check_unplug
  check_error_frame
  check_channel_numbering
done
BACKEND=native
unset VELMAR_CAN_BACKEND
check_bit_rate
check_overflow
check_receive_buffer
check_fd_cangen fd-cangen-f "taskset 1 cangen vcan0 -f -n 600 -g 2 -L i & g1=\$!; taskset 1 cangen vcan0 -b -n 600 -g 2 & g2=\$!; taskset 1 cangen vcan0 -E -e -n 600 -g 2 & g3=\$!; wait \$g1 \$g2 \$g3" 1800 fd
check_fd_cangen fd-cangen-m "taskset 1 cangen vcan0 -m -n 2000 -g 2" 2000 mixed
check_fd_play
run_link_setting_checks
check_rate_left_alone
check_settings
check_health
# The bus as found (checks 15 to 17), with each backend.
for BACKEND in native qt; do
  if [ $BACKEND = qt ]; then export VELMAR_CAN_BACKEND=qt; else unset VELMAR_CAN_BACKEND; fi
  check_bus_as_found
done
rmmod kvaser_pci
for BACKEND in native qt; do
  if [ $BACKEND = qt ]; then export VELMAR_CAN_BACKEND=qt; else unset VELMAR_CAN_BACKEND; fi
  check_vcan_alone
done
echo "velmar-checks done"

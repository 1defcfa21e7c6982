# Our CAN layer against the kernel's CAN stack and can-utils. The frame
# player is our side: its capture and play run the same backend the bridge
# reads with.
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
  if [ "$n" -ne 3600 ]; then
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

# 3. Interface $1 goes down under a running capture and comes back: the
# capture goes on by itself. $2 sends frames 100#NN before, 200#NN every
# 100 ms after. On vcan0 and on an emulated Kvaser card, whose driver
# restarts its controller.
check_link_down_up() {
  name=link-down-up-$1
  if ! start_capture c3 socketcan:$1; then fail $name "the capture did not start: $(cat /tmp/c3.err)"; return; fi
  for i in $(seq 1 20); do cansend $2 100#$(printf %02X "$i"); sleep 0.02; done
  sleep 0.5
  $IP link set $1 down
  sleep 2
  $IP link set $1 up
  for i in $(seq 0 39); do cansend $2 200#$(printf %02X "$i"); sleep 0.1; done
  sleep 0.5
  alive=yes
  kill -0 $CAPTURE 2>/dev/null || alive=no
  stop_capture
  frames /tmp/c3.ours >/tmp/c3.mine
  before=$(grep -c '^100#' /tmp/c3.mine)
  after=$(grep '^200#' /tmp/c3.mine | cut -d'#' -f2)
  first=$(echo "$after" | head -n1)
  got=$(echo "$after" | grep -c .)
  if [ $alive != yes ]; then
    fail $name "the capture ended: $(cat /tmp/c3.err)"
  elif [ "$before" -ne 20 ]; then
    fail $name "$before of the 20 frames before the link went down were captured"
  elif [ -z "$first" ]; then
    fail $name "nothing was captured after the link came back: $(cat /tmp/c3.err)"
  else
    first=$(printf %d "0x$first")
    if [ "$first" -gt 12 ]; then
      fail $name "the first frame captured after the link came back was sent $((first * 100)) ms after it"
    elif [ "$got" -ne $((40 - first)) ]; then
      fail $name "$got frames after the link came back, from the one sent at $((first * 100)) ms on; some went missing"
    else
      reopened=$(grep -c 'reopening' /tmp/c3.err)
      pass $name "all 20 frames before, and every frame from $((first * 100)) ms after the link came back, one process throughout (it reopened the device $reopened times)"
    fi
  fi
}

# 4. The interface disappears under a running capture, as a USB adapter
# does when unplugged, and a new one of the same name comes: the capture
# finds it by itself, and does not spin while it is gone.
check_unplug() {
  if ! start_capture c5 socketcan:vcan0; then fail unplug "the capture did not start: $(cat /tmp/c5.err)"; return; fi
  for i in $(seq 1 10); do cansend vcan0 300#$(printf %02X "$i"); sleep 0.02; done
  sleep 0.5
  $IP link del dev vcan0
  t0=$(cpu_ticks $CAPTURE)
  sleep 3
  t1=$(cpu_ticks $CAPTURE)
  $IP link add dev vcan0 type vcan && $IP link set vcan0 up
  for i in $(seq 0 39); do cansend vcan0 301#$(printf %02X "$i"); sleep 0.1; done
  sleep 0.5
  alive=yes
  kill -0 $CAPTURE 2>/dev/null || alive=no
  stop_capture
  frames /tmp/c5.ours >/tmp/c5.mine
  before=$(grep -c '^300#' /tmp/c5.mine)
  first=$(grep '^301#' /tmp/c5.mine | cut -d'#' -f2 | head -n1)
  got=$(grep -c '^301#' /tmp/c5.mine)
  spent=$((t1 - t0))
  if [ $alive != yes ]; then
    fail unplug "the capture ended: $(cat /tmp/c5.err)"
  elif [ "$before" -ne 10 ]; then
    fail unplug "$before of the 10 frames before the interface went were captured"
  elif [ "$spent" -gt 100 ]; then
    fail unplug "the capture used $spent ticks of CPU in the 3 s the interface was gone"
  elif [ -z "$first" ]; then
    fail unplug "nothing was captured from the new interface: $(cat /tmp/c5.err)"
  else
    first=$(printf %d "0x$first")
    if [ "$first" -gt 12 ] || [ "$got" -ne $((40 - first)) ]; then
      fail unplug "from the new interface: $got frames, the first sent $((first * 100)) ms after it came"
    else
      pass unplug "all 10 frames before, every frame from $((first * 100)) ms after the new interface came, $spent ticks of CPU while it was gone"
    fi
  fi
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
  # Channel 0 sends onto the same bus: can1 hears what we play.
  printf '(1.000000) can0 321#A1B2\n(1.010000) can0 1ABCDEF0#\n(1.020000) can0 322#R3\n' >/tmp/c4.log
  start_candump can1 /tmp/c4.candump
  "$PLAYER" play /tmp/c4.log >/tmp/c4.play 2>&1
  played=$?
  sleep 0.5
  stop_candump
  sent=$(frames /tmp/c4.candump | tr '\n' ' ')
  # With the cards gone, vcan0 alone is not channel 0, but can be pinned.
  rmmod kvaser_pci
  "$PLAYER" capture --out /tmp/c4b.ours --seconds 1 >/tmp/c4b.out 2>&1
  alone=$?
  VELMAR_CAN_DEVICE=socketcan:vcan0 "$PLAYER" capture --out /tmp/c4c.ours --seconds 1 >/tmp/c4c.out 2>&1
  pinned=$?
  if [ "$label" != "can0" ]; then
    fail channel-numbering "channel 0 is '$label', not can0"
  elif [ "$heard" != "can0 123#11 " ]; then
    fail channel-numbering "channel 0 heard '$heard' where only can0 123#11 was due"
  elif [ $played -ne 0 ] || [ "$sent" != "321#A1B2 1ABCDEF0# 322#R3 " ]; then
    fail channel-numbering "played onto channel 0 (status $played), can1 heard '$sent'"
  elif [ $alone -ne 69 ] || ! grep -q 'cannot open CAN channel 0' /tmp/c4b.out; then
    fail channel-numbering "with vcan0 alone channel 0 gave status $alone: $(cat /tmp/c4b.out)"
  elif [ $pinned -ne 0 ]; then
    fail channel-numbering "socketcan:vcan0 could not be pinned: $(cat /tmp/c4c.out)"
  else
    pass channel-numbering "channel 0 is can0 (heard can1, can1 heard it), vcan0 is not counted and opens when pinned"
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

check_cangen
check_play
check_link_down_up vcan0 vcan0
check_link_down_up can0 can1
check_unplug
check_error_frame
check_channel_numbering
echo "velmar-checks done"

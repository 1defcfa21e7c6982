# Helpers for the guest's scripts (busybox sh). Each check ends with one
# console line, "velmar-check NAME: pass ..." or "velmar-check NAME: FAIL ...".
. /velmar/paths
IP=/usr/sbin/ip
exec 2>&1

# BACKEND names the backend a check ran ours with (native or qt).
pass() { echo "velmar-check $1 ($BACKEND): pass, $2"; }
fail() { echo "velmar-check $1 ($BACKEND): FAIL, $2"; }

# The frames of a candump log, without time stamp and interface.
frames() { awk 'NF >= 3 { print $3 }' "$1"; }

# Waits up to $2 seconds for the command in $1 to succeed.
wait_for() {
  tries=$(($2 * 10))
  while [ $tries -gt 0 ]; do
    eval "$1" && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# Starts our capture into /tmp/$1.ours (device $2, empty: channel 0 as the
# bridge sees it) and waits until it listens. CAPTURE is its pid.
start_capture() {
  rm -f /tmp/$1.ours /tmp/$1.err
  if [ -n "$2" ]; then
    VELMAR_CAN_DEVICE=$2 "$PLAYER" capture --out /tmp/$1.ours >/tmp/$1.out 2>/tmp/$1.err &
  else
    "$PLAYER" capture --out /tmp/$1.ours >/tmp/$1.out 2>/tmp/$1.err &
  fi
  CAPTURE=$!
  wait_for "grep -q 'capturing from' /tmp/$1.err" 60
}

# Stops it the way Ctrl-C does; it writes out what it has and exits 0.
stop_capture() {
  kill -INT $CAPTURE
  wait $CAPTURE
}

# Starts candump -L on $1 into $2. CANDUMP is its pid.
start_candump() {
  candump -L "$1" >"$2" &
  CANDUMP=$!
  sleep 1
}

stop_candump() {
  kill $CANDUMP
  wait $CANDUMP 2>/dev/null
}

count_lines() { if [ -e "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# CPU time (user + system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' /proc/$1/stat; }

# The first lines in which two files differ, on the console.
show_difference() { diff "$1" "$2" | head -n 20 | sed 's/^/velmar-detail /'; }

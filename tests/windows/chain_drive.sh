# The chain scenario's drive, sourced by velmar_gui_scenario.sh once
# Velmar.exe is connected: sim-host.exe drives car A with Sarnobel.dll from
# the record that Velmar.exe publishes while frames are played from Linux.
# Uses the scenario's work folder, player, reader and checks.

# Per step: the 0x120 steering count (two bytes, low first), the 0x279
# throttle byte, the 0x28C brake byte, and the record they give as sim-host
# prints floats (%.9g): SteeringAngle = count/10 degrees of 780 either way,
# GasPedal = byte x 0.392 of 3, BreakPedal = byte x 0.1 of 15, each rounded
# to float. The first step is in before the host starts; then the steering
# runs up to 390 degrees left with the throttle rising, and down to 390
# right with the brake rising. No field takes a value twice, so its order
# shows.
drive='0000 01 01  0 0.130666658 0.00666666683
8A02 02 00  0.0833333358 0.261333317 0
1405 03 00  0.166666672 0.39199999 0
9E07 04 00  0.25 0.522666633 0
280A 05 00  0.333333343 0.653333366 0
B20C 06 00  0.416666657 0.783999979 0
3C0F 07 00  0.5 0.914666653 0
F70D 00 02  0.458333343 0 0.0133333337
E308 00 04  0.291666657 0 0.0266666673
CF03 00 06  0.125 0 0.0400000028
BBFE 00 08  -0.0416666679 0 0.0533333346
A7F9 00 0A  -0.208333328 0 0.0666666701
93F4 00 0C  -0.375 0 0.0800000057
C4F0 00 0E  -0.5 0 0.0933333337'
hold_us=150000  # each ramp step's frames stand this long: about 15 host steps
steers=() gases=() brakes=()
k=0
: >"$work/first.log"
: >"$work/ramp.log"
while read -r count throttle brake s g b; do
  log=$work/ramp.log at=$(((k - 1) * hold_us))
  ((k == 0)) && log=$work/first.log at=0
  printf '(%d.%06d) can0 279#%s\n(%d.%06d) can0 28C#00%s\n(%d.%06d) can0 120#%s000000000000\n' \
    $((at / 1000000)) $((at % 1000000)) "$throttle" \
    $(((at + 1000) / 1000000)) $(((at + 1000) % 1000000)) "$brake" \
    $(((at + 2000) / 1000000)) $(((at + 2000) % 1000000)) "$count" >>"$log"
  steers+=("$s") gases+=("$g") brakes+=("$b")
  k=$((k + 1))
done <<<"$drive"
last=$((k - 1))

# Waits until the record (read-driving-inputs prints %.7g) holds step $1.
record_holds() {
  local want got
  want=$(printf '%.7g %.7g %.7g' "${steers[$1]}" "${gases[$1]}" "${brakes[$1]}")
  for _ in $(seq 50); do
    got=$(reader | tr -d '\r' | tail -n 1)
    [[ $got == "$want" ]] && return 0
    sleep 0.1
  done
  fail "the record holds [$got], not step $1's [$want]"
  return 1
}

"$PLAYER" play "$work/first.log" --device "$VELMAR_CAN_DEVICE" >"$work/play.out" 2>&1
check_eq "player's exit code (first step)" 0 "$?"
record_holds 0

cp "$HOST_EXE" "$work/sim-host.exe"
cp "$SARNOBEL_DLL" "$work/Sarnobel.dll"
cp "$PLUGIN_CORE_DLL" "$work/F8PluginCore.dll"
cp "$HOST_SCENARIO" "$work/drive.scn"
# The scenario checks the host's own inputs before and after control, and
# the first fed step against GAS, BRAKE and STEER.
(cd "$work" && exec wine sim-host.exe --csv steps.csv -D SARNOBEL=Sarnobel.dll -D DONE=done \
  -D GAS="${gases[0]}" -D BRAKE="${brakes[0]}" -D STEER="${steers[0]}" drive.scn \
  >"$work/host.out" 2>"$work/host.err") &
host=$!
pids+=($host)
fed=0
for _ in $(seq 300); do
  grep -q 'fed from the record' "$work/host.out" 2>/dev/null && { fed=1; break; }
  kill -0 $host 2>/dev/null || break
  sleep 0.1
done
check_eq "sim-host.exe is fed from the record" 1 "$fed"

"$PLAYER" play "$work/ramp.log" --device "$VELMAR_CAN_DEVICE" >>"$work/play.out" 2>&1
check_eq "player's exit code (the ramp)" 0 "$?"
record_holds $last
# A stretch on the last step's record, then control goes off and the host ends.
final="A,${gases[$last]},${brakes[$last]},${steers[$last]},7,1,"
for _ in $(seq 100); do
  (($(tr -d '\r' <"$work/steps.csv" | grep -c ",$final") >= 20)) && break
  sleep 0.1
done
: >"$work/done"
host_rc=124
for _ in $(seq 150); do
  kill -0 $host 2>/dev/null || { wait $host; host_rc=$?; break; }
  sleep 0.1
done
check_eq "sim-host.exe's exit code" 0 "$host_rc"
((host_rc == 0)) || cat "$work/host.out" "$work/host.err"

# step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed
verdict=$(tr -d '\r' <"$work/steps.csv" | awk -F, -v S="${steers[*]}" -v G="${gases[*]}" -v B="${brakes[*]}" '
  BEGIN {
    n = split(S, exp1, " "); split(G, exp2, " "); split(B, exp3, " ")
    for (k = 1; k <= 3; ++k) at[k] = 1
    pi = atan2(0, -1)
  }
  NR == 1 { next }
  {
    if ($8 != 1) { if (fedRows > 0) after++; prev = $11; next }
    fedRows++
    got[1] = $6; got[2] = $4; got[3] = $5
    for (k = 1; k <= 3; ++k) {
      i = at[k]
      while (i <= n && (k == 1 ? exp1[i] : k == 2 ? exp2[i] : exp3[i]) != got[k]) i++
      if (i > n) { if (!badOrder++) firstBad = $0; continue }
      at[k] = i
    }
    seen[at[1]] = 1
    lastRow = got[1] " " got[2] " " got[3]
    if ($3 != "A" || $7 != "7") { if (!badOrder++) firstBad = $0 }
    if ($12 <= 0 && !stopped++) firstStop = $0
    # The heading is the pose after a step on the row'"'"'s inputs.
    d = $11 - prev
    while (d > pi) d -= 2 * pi
    while (d <= -pi) d += 2 * pi
    s = $6 + 0
    if (!(s > 0 ? d > 0 : s < 0 ? d < 0 : d == 0)) { if (!wrongTurn++) firstTurn = $0 }
    prev = $11
  }
  END {
    unseen = 0
    for (i = 1; i <= n; ++i) if (!(i in seen)) unseen++
    printf "fed %d after %d; out of order %d; steering steps never fed %d; wrong turns %d; standing %d; the last on %s\n",
      fedRows, after, badOrder, unseen, wrongTurn, stopped, lastRow
    if (badOrder) print "first out of order: " firstBad
    if (wrongTurn) print "first wrong turn: " firstTurn
    if (stopped) print "first standing: " firstStop
  }')
echo "$verdict"
summary=$(head -n 1 <<<"$verdict")
fed_rows=$(sed -n 's/^fed \([0-9]*\).*/\1/p' <<<"$summary")
((fed_rows >= 150)) || fail "only $fed_rows steps fed from the record"
after_rows=$(sed -n 's/^fed [0-9]* after \([0-9]*\);.*/\1/p' <<<"$summary")
((after_rows > 0)) || fail "no step after control was switched off"
check_eq "every fed step on values played, in order, as car A, fourth input 7; every steering step fed; \
turns with the steering; never standing; ending on the last step" \
  "out of order 0; steering steps never fed 0; wrong turns 0; standing 0; the last on ${steers[$last]} ${gases[$last]} ${brakes[$last]}" \
  "$(sed 's/^fed [0-9]* after [0-9]*; //' <<<"$summary")"

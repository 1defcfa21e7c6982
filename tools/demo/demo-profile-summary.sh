#!/usr/bin/env bash
# The demo's summary and verdict when it runs with a vehicle profile
# (DEMO_PROFILE), from what its programs left behind:
#
#   demo-profile-summary.sh SENT DECODED.csv PROFILE CAR-TRACE.csv DRIVE-FRAMES
#
# SENT is the player's count of frames sent; DECODED.csv the drive through
# can-frame-player decode --profile PROFILE; CAR-TRACE.csv sim-host's --csv;
# DRIVE-FRAMES the frames of the drive log. The player plays the drive with
# --loop for as long as the demo runs: the summary says how much of it was
# sent (part of it, once, or looped: how many whole passes and how far into
# the next), and car A's distance and heading change as the default demo's.
#
#  - every row of DECODED.csv is what Velmar publishes after that frame
#    through the profile: steering / its full scale, throttle and brake /
#    theirs at most 1 (a signal before its first value: 0);
#  - car A's inputs at each physics step that are not all zero are looked
#    up among those, within what float rounding leaves.
# Fails, saying why, when the drive decoded to nothing, the player sent no
# frame, car A never had an input (Velmar did not decode the drive through
# VELMAR_VEHICLE_PROFILE), or car A moved with inputs that match no row.
set -euo pipefail
[[ $# -eq 5 ]] || { echo "usage: demo-profile-summary.sh SENT DECODED.csv PROFILE CAR-TRACE.csv DRIVE-FRAMES" >&2; exit 2; }
for f in "$2" "$3" "$4"; do [[ -r $f ]] || { echo "demo: FAILED: $f is missing"; exit 1; }; done
LC_ALL=C exec awk -v sent="$1" -v frames="$5" -v profile_name="$(basename "$3")" '
  BEGIN { pi = atan2(0, -1) }
  function near(a, b) { return (a - b) ^ 2 <= (1e-5 * ((a < 0 ? -a : a) + (b < 0 ? -b : b)) + 1e-7) ^ 2 }
  function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
  function pedal(v, fs) { v = v / fs; return v > 1 ? 1 : v }
  FNR == 1 { file++ }
  file == 1 {
    # The profile: key = value lines, # comments (the later of two wins).
    line = $0; sub(/#.*/, "", line)
    eq = index(line, "="); if (!eq) next
    setting[trim(substr(line, 1, eq - 1))] = trim(substr(line, eq + 1))
    next
  }
  file == 2 {
    n = split($0, cell, ",")
    if (FNR == 1) {
      for (i = 3; i <= n; i++) column[cell[i]] = i
      cs = column[setting["steering"]]; ct = column[setting["throttle"]]; cb = column[setting["brake"]]
      fss = setting["steering-full-scale"] + 0; fst = setting["throttle-full-scale"] + 0; fsb = setting["brake-full-scale"] + 0
      if (!cs || !ct || !cb || !fss || !fst || !fsb) { print "demo: FAILED: " FILENAME " is not the CSV of this profile"; bad_csv = 1; exit 1 }
      next
    }
    rows++
    ps[rows] = cell[cs] / fss; pg[rows] = pedal(cell[ct], fst); pb[rows] = pedal(cell[cb], fsb)
    next
  }
  FNR == 1 { next }
  {
    # step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed
    split($0, f, ",")
    if (f[8] == 1) fed++
    if (steps++) {
      dist += sqrt((f[9] - x) ^ 2 + (f[10] - y) ^ 2)
      # heading is in radians, anticlockwise from east, wrapped to (-pi, pi]
      d = f[11] - h; while (d > pi) d -= 2 * pi; while (d < -pi) d += 2 * pi
      turned += d * 180 / pi; swept += (d < 0 ? -d : d) * 180 / pi
    }
    x = f[9]; y = f[10]; h = f[11]
    if (f[4] + 0 == 0 && f[5] + 0 == 0 && f[6] + 0 == 0) next
    moving++
    # From the row matched last on: the car follows the drive in order.
    for (k = 0; k < rows; k++) {
      i = (at + k) % rows + 1
      if (near(f[6], ps[i]) && near(f[4], pg[i]) && near(f[5], pb[i])) { followed++; at = i - 1; break }
    }
  }
  END {
    if (bad_csv) exit 1
    printf "\n== Demo summary (vehicle profile %s)\n", profile_name
    printf "frames the player sent:              %d", sent
    frames += 0
    if (!frames || !sent) printf "\n"
    else if (sent < frames) printf ", the first %d of the %d-frame drive (the demo ended before the drive did)\n", sent, frames
    else if (sent == frames) printf ", the %d-frame drive once\n", frames
    else {
      whole = int(sent / frames); rest = sent - whole * frames
      printf ", the %d-frame drive looped: %s whole", frames, whole == 1 ? "once" : whole " times"
      if (rest) printf " and %d frames of the next pass", rest
      printf "\n"
    }
    printf "rows of the drive decoded offline:   %d (can-frame-player decode --profile)\n", rows
    printf "driving inputs fed to car A:         %d of %d physics steps; non-zero at %d, equal to the profile'"'"'s decoding at %d\n", fed, steps, moving, followed
    printf "car A drove %.1f m; heading changed by %.1f degrees net, %.1f degrees of turning in all\n", dist, turned, swept
    bad = 0
    if (!rows) { print "demo: FAILED: the drive decoded to no row through the profile"; bad = 1 }
    if (!sent) { print "demo: FAILED: the player sent no frame"; bad = 1 }
    if (moving && !followed) { print "demo: FAILED: car A'"'"'s inputs never equalled the profile'"'"'s decoding of the drive"; bad = 1 }
    if (!moving) { print "demo: FAILED: car A had no input: Velmar did not decode the drive through VELMAR_VEHICLE_PROFILE"; bad = 1 }
    exit bad
  }' "$3" "$2" "$4"

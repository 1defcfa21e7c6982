#!/usr/bin/env bash
# The demo's summary and verdict, from what its programs left behind:
#
#   demo-summary.sh SENT DECODED.csv RECORD.txt CAR-TRACE.csv
#
# SENT is the player's count of frames sent; DECODED.csv the sample drive
# through can-frame-player decode; RECORD.txt Velmar's record; CAR-TRACE.csv
# sim-host's --csv. Prints the summary; exits 1, saying why, unless Velmar
# decoded the drive and car A's inputs followed Velmar's record.
#
#  - the drive decoded offline (one row per frame: time, id, 12 signals);
#  - Velmar's record.txt: every 100 ms, the twelve signals it had decoded.
#    A line equal to the drive's state after frame K says that Velmar had
#    decoded K frames of that pass of the drive by then; walking the lines
#    in order (a later pass starts when the frames go back to the start)
#    gives how many frames Velmar decoded in all, at the least;
#  - car A's inputs at each physics step (car-trace.csv), which are to be
#    what Velmar publishes from a line's steering, throttle and brake
#    (steering / 780, throttle / 3 and brake / 15, the pedals at most 1):
#    non-zero, and equal to a line of the record at some step.
# The record's values have 6 significant digits: the drive's are compared
# as such, the car's inputs within what that rounding leaves.
# A line with all twelve values zero is what Velmar shows before any frame:
# it proves nothing and is matched to no frame.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: demo-summary.sh SENT DECODED.csv RECORD.txt CAR-TRACE.csv" >&2; exit 2; }
for f in "$2" "$3" "$4"; do [[ -r $f ]] || { echo "demo: FAILED: $f is missing"; exit 1; }; done
LC_ALL=C exec awk -F, -v sent="$1" '
  BEGIN { pi = atan2(0, -1) }
  function near(a, b) { return (a - b) ^ 2 <= (1e-5 * ((a < 0 ? -a : a) + (b < 0 ? -b : b)) + 1e-7) ^ 2 }
  FNR == 1 { file = FILENAME == ARGV[1] ? 1 : FILENAME == ARGV[2] ? 2 : 3 }
  file == 1 {
    if (FNR == 1) next
    frames++
    k = ""
    for (i = 3; i <= 14; i++) k = k sprintf("%.6g ", $i)
    at[k] = at[k] " " frames
    next
  }
  file == 2 {
    sub(/\r$/, ""); nf = split($0, f, " ")
    if (nf != 13) next
    lines++
    k = ""; zero = 1
    for (i = 2; i <= 13; i++) { k = k sprintf("%.6g ", f[i]); if (f[i] + 0 != 0) zero = 0 }
    if (f[2] + 0 != 0 || f[4] + 0 != 0 || f[5] + 0 != 0) {
      published++
      ps[published] = f[2] / 780
      pg[published] = f[4] / 3 > 1 ? 1 : f[4] / 3
      pb[published] = f[5] / 15 > 1 ? 1 : f[5] / 15
    }
    if (zero || !(k in at)) next
    matched++
    # The first frame from the one reached so far on (a quiet bus leaves
    # the same state line after line) with this state, else a new pass of
    # the drive from its start.
    n = split(at[k], list, " "); next_at = 0
    for (i = 1; i <= n; i++) if (list[i] + 0 >= reached) { next_at = list[i] + 0; break }
    if (!next_at) { passes++; next_at = list[1] + 0 }
    reached = next_at
    next
  }
  FNR == 1 { next }
  {
    # step,time,car,throttle,brake,steering,fourth,fed,x,y,heading,speed
    if ($8 == 1) fed++
    if ($4 + 0 != 0 || $5 + 0 != 0 || $6 + 0 != 0) {
      moving++
      for (i = 1; i <= published; i++)
        if (near($6, ps[i]) && near($4, pg[i]) && near($5, pb[i])) { followed++; break }
    }
    if (n_steps++) {
      dist += sqrt(($9 - x) ^ 2 + ($10 - y) ^ 2)
      # heading is in radians, anticlockwise from east, wrapped to (-pi, pi]
      d = $11 - h; while (d > pi) d -= 2 * pi; while (d < -pi) d += 2 * pi
      turned += d * 180 / pi; swept += (d < 0 ? -d : d) * 180 / pi
    }
    x = $9; y = $10; h = $11
  }
  END {
    decoded = passes * frames + reached
    printf "\n== Demo summary\n"
    printf "frames Velmar decoded:               at least %d", decoded
    if (matched) printf " (the record ends at the drive'"'"'s state after frame %d of %d, pass %d)", reached, frames, passes + 1
    printf "; the player sent %d\n", sent
    printf "lines recorded in record.txt:        %d, %d of them equal to the decoded drive\n", lines, matched
    printf "driving inputs fed to car A:         %d of %d physics steps; non-zero at %d, equal to the record at %d\n", fed, n_steps, moving, followed
    printf "car A drove %.1f m; heading changed by %.1f degrees net, %.1f degrees of turning in all\n", dist, turned, swept
    bad = 0
    if (!matched) { print "demo: FAILED: no line of record.txt shows the decoded drive: Velmar decoded nothing of it"; bad = 1 }
    if (!moving) { print "demo: FAILED: car A never had a non-zero input"; bad = 1 }
    else if (!followed) { print "demo: FAILED: car A'"'"'s inputs never equalled a line of Velmar'"'"'s record"; bad = 1 }
    exit bad
  }' "$2" "$3" "$4"

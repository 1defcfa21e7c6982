// `can-frame-player decode LOG --out FILE.csv [--profile FILE]`: a candump
// log through the bridge's own decoder (or a vehicle profile), offline and
// as fast as the disk allows.
//
// The CSV has a header row, then one row per frame that the decoder takes
// (frames it ignores write nothing):
//
//   time,id,steering,palstance,throttle,brake,signal268a,...,signal601b
//   1797905828.593422,0x264,-780,0,0,0,0,0,0,0,0,0,0,0
//
// CAN FD frames go through the decoder as the bridge's reader hands them to
// it (their first 8 bytes, their whole length); the summary counts those it
// did not decode ("2 CAN FD frames not decoded").
//
// time is the frame's time stamp as the log has it (seconds, 6 fraction
// digits), id its identifier in hex, then all twelve signals as they stand
// after the frame, in VehicleSignals order, each the shortest text that reads
// back as the same float. Signals start at zero, as in the bridge.
//
// With --profile FILE the frames go through a vehicle profile instead
// (profile_columns.h has the columns): "time,id,Message.Signal,...", one row
// per frame that updated a column; the summary counts the frames of no
// message the profile maps. A profile or DBC that cannot be used is said
// with FILE:LINE before anything is read, and the exit code is 64, as for
// an --out that is the profile or its DBC.
//
// With --choices too, a cell holds the label of its signal's value table
// (VAL_) for the raw value where the table has one, as the field's DBC
// tools decode by default, else the number (profile_columns.h).
//
// Malformed log lines are reported as "LOG:LINE: reason (skipped)", as
// `play` does, and the rest is decoded, unless the bytes are no candump log
// at all (see CandumpReader): decoding stops there. Exit codes as the
// player's: 0 done, 65 malformed lines were skipped, the log holds no frame
// or is no candump log, 66 the log
// cannot be read, 73 the CSV cannot be created, 74 writing it failed, 64 the
// CSV would overwrite the log (the same file by any name or link, or the one
// standard input is for a log of "-"); nothing is created then.
#pragma once

#include "player_options.h"

int RunDecode(const PlayerOptions& options);

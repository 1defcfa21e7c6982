// `can-frame-player dbc FILE [--message NAME]` and `can-frame-player
// profile FILE`: what a DBC file holds and what a profile makes of it, for
// a user writing a profile.
//
// dbc: a first line with the counts, then each message (or the one named):
//
//   van.dbc: 5 messages, 13 signals, 0 warnings
//
//   Pedals 0x321 standard, 4 bytes, every 20 ms, from ECU
//     signal       start  bits  order   sign      factor  offset  minimum  maximum  unit  mux
//     AccelPos         0     8  little  unsigned     0.4       0        0      100  %     -
//     BrakeSwitch      8     1  little  unsigned       1       0        0        1  -     -
//       values: 0 "Released", 1 "Pressed"
//
// A message's line: name, identifier in hex, standard or extended, "CAN FD"
// when it is longer than 8 bytes, its length, its cycle time (BA_
// "GenMsgCycleTime") or "no cycle time" (none given, or 0), its sender ("no node" for none or
// Vector__XXX); its comment below it. A signal's row: start bit as the DBC
// writes it, length, byte order, sign (unsigned, signed, float32,
// float64), factor, offset, range, unit ("-" for none) and multiplexing
// ("M" the multiplexor, "mN" present when it reads N, "-"); its comment
// and value table on lines of their own below it. Then the reader's
// warnings, one a line ("warning: FILE:LINE: ...").
//
// profile: the DBC it names, then a row per role (steering, palstance,
// throttle, brake, record 1 to 8): the signal it maps, unit, range, full
// scale ("-" where there is none), then the warnings: the profile's, the
// DBC's, and a full scale that lies outside its signal's range (a pedal
// that never reaches 1, a steering never at full lock).
//
// Exit codes: 0 listed, 64 bad command line (--message naming no message),
// 65 a file that is refused (said with FILE:LINE), 66 a DBC that cannot
// be read.
#pragma once

#include "player_options.h"

int RunDbcListing(const PlayerOptions& options);
int RunProfileListing(const PlayerOptions& options);

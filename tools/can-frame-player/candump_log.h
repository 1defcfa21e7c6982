// The candump log format (candump -l / -L of can-utils; python-can's
// CanutilsLogWriter writes the same): one frame per line,
//
//   (<seconds>.<fraction>) <interface> <frame>[ R| T]
//
//   (1436509052.249713) can0 264#0000001E78000000    0x264, 8 bytes 00 00 00 1E 78 00 00 00
//   (1436509052.259713) can0 279#FF                  0x279, 1 byte FF
//   (1436509052.269713) can0 3B6#                    0x3B6, no data
//   (1436509052.279713) can0 18FEF100#0102           extended identifier (8 hex digits), 2 bytes
//   (1436509052.289713) can0 123#R                   remote frame, length 0
//   (1436509052.299713) can0 123#R5                  remote frame asking for 5 bytes
//   (1436509052.309713) can0 20000080#0000000000000000   error frame: bit 0x20000000 set in an
//                                                    8-digit identifier, the rest is the error class
//   (1436509052.319713) vcan0 264#0000001E78000000 R python-can's direction mark (R received,
//                                                    T sent) is read and ignored
//   (1436509052.329713) can0 123##1001122            CAN FD, 3 bytes, bit rate switched
//   (1436509052.339713) can0 18FEF100##3<128 digits> CAN FD, 64 bytes, BRS and ESI
//
// The identifier has 3 hex digits (standard, at most 7FF) or 8 (extended,
// at most 1FFFFFFF, or an error frame: bit 29 and a class up to 1FFFFFFF;
// bits 30 and 31 belong to no frame); data are 0 to 8 bytes as pairs of
// hex digits, either case. A CAN FD frame has "##", one hex digit of flags
// (1: the bit rate was switched for the data, canFDMSG_BRS; 2: the sender
// was error-passive, canFDMSG_ESI; 4, which newer kernels set for any FD
// frame, and 8 are dropped), then data of an FD length (0 to 8, 12, 16,
// 20, 24, 32, 48 or 64 bytes); no FD frame is a remote or an error frame.
// The time stamp is seconds since some epoch with 1 to 9 fraction digits
// (candump writes 6). Blank lines are skipped; anything else after the
// frame is rejected. A line is at most kMaxCandumpLineLength characters
// (candump's longest is under 180); the text of a bad line is cut short
// in the message about it.
//
// When writing, hex digits are upper case, standard identifiers get 3
// digits, extended and error identifiers 8, times 6 fraction digits and
// the FD flags digit only BRS and ESI, as candump does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_frame.h"

// One line: the frame (its time in microseconds since the log's epoch;
// flags canMSG_STD or canMSG_EXT, canMSG_RTR, or canMSG_ERROR_FRAME;
// canFDMSG_FDF with canFDMSG_BRS and canFDMSG_ESI for a CAN FD frame) and
// the interface it was on.
struct LogFrame {
    CanFrame frame;
    std::string interface;  // "can0"
};

inline constexpr std::size_t kMaxCandumpLineLength = 256;

enum class LineKind { kFrame, kBlank, kBad };

// Reads one line (without its line break; a trailing '\r' is allowed). On
// kBad, `error` says what is wrong, without the line number (the caller
// knows it); `out` is unspecified.
LineKind ParseCandumpLine(std::string_view line, LogFrame& out, std::string& error);

// One line, without the line break.
std::string FormatCandumpLine(const LogFrame& frame);

// The lines of Qt's virtual CAN bus, a plain-text protocol over TCP that
// Qt's own tools (canbusutil) speak as well:
//
//   client -> server   "connect:can0"          join bus can0
//                      "can0:291#X#0102AB"     a frame for the others on can0
//                      "disconnect:can0"       leave
//   server -> client   "291#X#0102AB"          a frame from another client
//
// The identifier is decimal; the flags are letters, each at most once: R
// remote request, X extended identifier, F an FD frame, B its bit-rate
// switch, E its error state indicator (B and E only with F, R never with
// it), L a local echo (taken as the frame it is). The data is hex: up to 8
// bytes, of an FD frame 0 to 64 in the lengths FD has (FdLengthValid). Every
// line ends with '\n'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_frame.h"

// "can<channel>:<id>#<flags>#<hex>\n", as a client sends it, of a frame
// CheckOutgoing lets go: canMSG_RTR, canMSG_EXT, canFDMSG_FDF, _BRS and _ESI
// are the line's R, X, F, B and E; other flags and the time are not sent.
std::string FormatVirtualBusFrame(int channel, const CanFrame& frame);

// A frame line as the server hands it out ("291#X#0102AB", the line end
// already cut off or not). false for a line that is no frame of the bus
// (malformed, the rules above broken). `out` gets canMSG_STD or canMSG_EXT,
// canMSG_RTR for a remote frame, canFDMSG_FDF, _BRS and _ESI; its time is 0.
bool ParseVirtualBusFrame(std::string_view line, CanFrame& out);

// No line a client sends is longer (its '\n' not counted): the longest
// frame, a CAN FD frame of 64 bytes on a bus of the longest name, is
// shorter.
inline constexpr std::size_t kLongestClientLine = 200;
// Bus names are 1 to 32 letters, digits, '_', '-' and '.'.
inline constexpr std::size_t kLongestBusName = 32;

// A line a client sends the server, its line end and surrounding blanks
// cut off.
struct ClientLine {
    enum class Kind {
        kFrame,       // "can0:291#X#0102AB": `bus`, and `frame` ("291#X#0102AB")
        kConnect,     // "connect:can0": `bus`
        kDisconnect,  // "disconnect:can0": `bus`
        kBadName,     // "connect:" or "disconnect:" of a name no bus has
        kBad,         // too long, or no frame of the bus (ParseVirtualBusFrame)
    };
    Kind kind = Kind::kBad;
    std::string_view bus;
    std::string_view frame;
};
ClientLine ParseClientLine(std::string_view line);


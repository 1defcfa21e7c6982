// The lines of Qt's virtual CAN bus, a plain-text protocol over TCP that
// Qt's own tools (canbusutil) speak as well:
//
//   client -> server   "connect:can0"          join bus can0
//                      "can0:291#X#0102AB"     a frame for the others on can0
//                      "disconnect:can0"       leave
//   server -> client   "291#X#0102AB"          a frame from another client
//
// The identifier is decimal, the flags are letters (R remote request, X
// extended identifier; F, B, E and L are CAN FD and echo marks this bus does
// not use), the data is hex. Every line ends with '\n'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "can/can_frame.h"

// "can<channel>:<id>#<flags>#<hex>\n", as a client sends it: canMSG_RTR
// and canMSG_EXT are the line's R and X; other flags and the time are not
// sent.
std::string FormatVirtualBusFrame(int channel, const CanFrame& frame);

// A frame line as the server hands it out ("291#X#0102AB", the line end
// already cut off or not). false for a line that is no classic CAN frame:
// malformed, or a CAN FD frame with more than 8 bytes. `out` gets canMSG_STD
// or canMSG_EXT, and canMSG_RTR for a remote frame; its time is 0.
bool ParseVirtualBusFrame(std::string_view line, CanFrame& out);

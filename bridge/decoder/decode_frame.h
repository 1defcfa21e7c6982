// Vehicle signal decoder: one received frame in, engineering values out.
//
// Nine identifiers are known; each row of the table in decode_frame.cpp
// names the bytes of a raw count, its scale and offset, the signal it feeds,
// the control that shows it and the significant digits shown. Any other
// identifier changes nothing.
//
// Only a data frame with an 11-bit identifier is decoded, and only when its
// dlc covers the highest byte that any value of its row reads: a remote
// frame, an error frame, a frame with a 29-bit identifier, a CAN FD frame
// (canFDMSG_FDF: none of the vehicle's frames is one, whatever its
// identifier) and a frame too short for its row change nothing either, just
// like an unknown identifier. Surplus bytes and the other flags do not
// matter; time is never looked at.
#pragma once

#include <cstdint>

#include "can/can_layer.h"
#include "decoder/control_texts.h"
#include "decoder/vehicle_signals.h"

// Control ids of the dialog fields.
inline constexpr int IDC_STEERING = 1003;
inline constexpr int IDC_PALSTANCE = 1004;
inline constexpr int IDC_THROTTLE = 1008;
inline constexpr int IDC_BRAKE = 1009;
inline constexpr int IDC_SIGNAL268A = 1010;
inline constexpr int IDC_SIGNAL268B = 1011;
inline constexpr int IDC_SIGNAL3B6 = 1012;
inline constexpr int IDC_SIGNAL260 = 1013;
inline constexpr int IDC_SIGNAL605A = 1014;
inline constexpr int IDC_SIGNAL605B = 1015;
inline constexpr int IDC_SIGNAL601A = 1016;
inline constexpr int IDC_SIGNAL601B = 1017;

// What a frame did to the signals.
enum class Decoded : std::uint8_t {
    nothing,        // it changes nothing (see above)
    signals,        // it set signals none of which reaches the record
    drivingInputs,  // it set steering, throttle or brake
};

// Decodes into the process-wide Signals() and shows the values through `dialog`.
Decoded DecodeFrame(const CanFrameEntry& entry, ControlTexts& dialog);

// The same, into any signal set, with no texts: what the decoder stores is
// a pure function of the frame. Returns false for a frame that changes
// nothing (unknown identifier, no data frame, too short).
bool DecodeSignals(const CanFrameEntry& entry, VehicleSignals& signals) noexcept;

// The classes of an error frame: bits of its identifier, as SocketCAN sets
// them (CAN_ERR_TX_TIMEOUT 0x1 to CAN_ERR_RESTARTED 0x100), with the words
// Velmar's status line and the player's summaries count them in. One frame
// may carry several.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "can/can_frame.h"

struct ErrorClass {
    std::uint32_t bit;
    const char* name;
};
inline constexpr ErrorClass kErrorClasses[] = {
    {0x001, "tx timeout"}, {0x002, "lost arbitration"}, {0x004, "controller"},
    {0x008, "protocol"},   {0x010, "transceiver"},      {0x020, "no ACK"},
    {0x040, "bus off"},    {0x080, "bus error"},        {0x100, "restarted"},
};
inline constexpr std::size_t kErrorClassCount = sizeof kErrorClasses / sizeof kErrorClasses[0];
// The counter after the classes: error frames of none of them.
inline constexpr std::size_t kOtherErrorClass = kErrorClassCount;

// Error frames by class (kErrorClasses' order), then kOtherErrorClass.
using ErrorClassCounts = std::array<std::uint64_t, kErrorClassCount + 1>;

// Calls `count(i)` for each class the error frame of identifier `id`
// carries (i: its index in kErrorClasses), or once with kOtherErrorClass
// when it carries none of them.
template <class Count>
void ForEachErrorClass(std::uint32_t id, Count&& count) {
    const std::uint32_t classes = id & kMaxExtendedId;
    bool any = false;
    for (std::size_t i = 0; i < kErrorClassCount; ++i) {
        if ((classes & kErrorClasses[i].bit) == 0) continue;
        count(i);
        any = true;
    }
    if (!any) count(kOtherErrorClass);
}

inline void CountErrorFrame(std::uint32_t id, ErrorClassCounts& counts) {
    ForEachErrorClass(id, [&](std::size_t i) { ++counts[i]; });
}

// "3 no ACK, 1 bus off": the classes counted, in kErrorClasses' order and
// "other" last; "" when none was. (Inline: Velmar's status line and the
// player take it without the CAN core's library.)
inline std::string ErrorClassCountsText(const ErrorClassCounts& counts) {
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(counts[i]) + " " + (i < kErrorClassCount ? kErrorClasses[i].name : "other");
    }
    return text;
}

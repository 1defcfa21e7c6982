// Interface identifiers, laid out as the host's SDK lays them out (and as
// COM does): 32-bit, two 16-bit and eight 8-bit parts.
#pragma once

#include <cstdint>
#include <string>

struct TGUID {
    std::uint32_t D1;
    std::uint16_t D2;
    std::uint16_t D3;
    std::uint8_t D4[8];

    friend constexpr bool operator==(const TGUID& a, const TGUID& b) noexcept {
        if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.D4[i] != b.D4[i]) return false;
        return true;
    }
};
static_assert(sizeof(TGUID) == 16);

// "{3C35C95C-84A9-4513-9FBD-C0A176CC7037}", upper-case hex, as the host
// writes identifiers in its trace.
std::string GuidToString(const TGUID& guid);

#include "vehicle/bit_field.h"

namespace vehicle {

bool MakeBitField(unsigned startBit, unsigned length, bool bigEndian, BitField& field) {
    constexpr unsigned kBits = kMaxFrameBytes * 8;
    if (length < 1 || length > 64 || startBit >= kBits) return false;
    unsigned first = 0, last = 0;  // byte indices
    if (!bigEndian) {
        if (startBit + length > kBits) return false;
        first = startBit / 8;
        last = (startBit + length - 1) / 8;
        field.shift = static_cast<std::uint8_t>(startBit % 8);
    } else {
        // Count bits from the most significant bit of byte 0 (0) down to the
        // least significant bit of the last byte: the field is then one run.
        const unsigned msb = (startBit / 8) * 8 + (7 - startBit % 8);
        const unsigned lsb = msb + length - 1;
        if (lsb >= kBits) return false;
        first = msb / 8;
        last = lsb / 8;
        field.shift = static_cast<std::uint8_t>(7 - lsb % 8);
    }
    field.firstByte = static_cast<std::uint8_t>(first);
    field.byteCount = static_cast<std::uint8_t>(last - first + 1);
    field.length = static_cast<std::uint8_t>(length);
    field.bigEndian = bigEndian;
    return true;
}

}  // namespace vehicle

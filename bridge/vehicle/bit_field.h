// Where a signal's raw bits sit in a frame of up to 64 bytes, and taking
// them out. DBC numbers a frame's bits byte by byte, bit 0 the least
// significant bit of byte 0. A little-endian (Intel) field starts at its
// least significant bit and runs up through the bytes; a big-endian
// (Motorola) field's start bit is its most significant bit, and it runs
// down within a byte and on into bit 7 of the next byte (the "sawtooth").
#pragma once

#include <cstdint>

namespace vehicle {

inline constexpr unsigned kMaxFrameBytes = 64;

struct BitField {
    std::uint8_t firstByte = 0;  // lowest byte index the field touches
    std::uint8_t byteCount = 1;  // 1 to 9
    std::uint8_t shift = 0;      // little endian: bits below the field in firstByte;
                                 // big endian: bits below the field in the last byte
    std::uint8_t length = 1;     // 1 to 64
    bool bigEndian = false;

    // Bytes a frame must carry for the field: firstByte + byteCount.
    constexpr unsigned BytesNeeded() const { return unsigned{firstByte} + byteCount; }
};

// The field of a signal of `length` bits (1 to 64) at DBC start bit
// `startBit`; false when it does not fit in kMaxFrameBytes bytes.
bool MakeBitField(unsigned startBit, unsigned length, bool bigEndian, BitField& field);

// The field's raw bits, right-aligned. `data` holds at least
// field.BytesNeeded() bytes.
inline std::uint64_t ExtractBits(const BitField& f, const std::uint8_t* data) noexcept {
    const std::uint8_t* p = data + f.firstByte;
    std::uint64_t v = 0;
    if (!f.bigEndian) {
        const unsigned n = f.byteCount > 8 ? 8 : f.byteCount;
        for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
        v >>= f.shift;
        if (f.byteCount > 8) v |= std::uint64_t{p[8]} << (64 - f.shift);
    } else if (f.byteCount <= 8) {
        for (unsigned i = 0; i < f.byteCount; ++i) v = (v << 8) | p[i];
        v >>= f.shift;
    } else {
        // Nine bytes: the first one's low bits go on top of the other eight's.
        for (unsigned i = 1; i < 9; ++i) v = (v << 8) | p[i];
        v = (v >> f.shift) | (std::uint64_t{p[0]} << (64 - f.shift));
    }
    return f.length == 64 ? v : v & ((std::uint64_t{1} << f.length) - 1);
}

}  // namespace vehicle

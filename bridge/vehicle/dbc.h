// A CAN database (DBC file) as this system reads it: the messages (BO_),
// their signals (SG_), the comments on both (CM_), which signals are IEEE
// floats (SIG_VALTYPE_), the signals' value tables (VAL_) and the messages'
// cycle times (BA_ "GenMsgCycleTime" BO_). Every other section is skipped
// (VAL_TABLE_ too: a table of its own name is given to no signal).
//
// What is read: standard and extended identifiers (bit 31 of a BO_
// identifier set: extended), message lengths 0 to 8 and the CAN FD lengths
// up to 64, both byte orders, signed and unsigned signals of 1 to 64 bits,
// factor, offset, minimum, maximum and unit, simple multiplexing (one
// multiplexor "M" per message, signals "mN" present when it reads N),
// float32 and float64 signals, value tables (VAL_ id signal value "label"
// ...; a later one for the same signal replaces it; at most 2^18 labels in
// a file). What is refused, with "FILE:LINE: what was
// expected": anything malformed, a signal that does not fit in its
// message, extended multiplexing ("mNM", a second multiplexor), a float
// signal of the wrong length, names given twice.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vehicle/bit_field.h"

namespace vehicle {

enum class ValueType : std::uint8_t { Unsigned, Signed, Float32, Float64 };

struct DbcSignal {
    std::string name;
    BitField field;
    unsigned startBit = 0;  // as written in the file
    ValueType type = ValueType::Unsigned;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::string comment;
    bool multiplexor = false;  // "M"
    int muxValue = -1;         // "mN": N; -1: always present
    int line = 0;              // of its SG_
    // VAL_: a label for some raw values, sorted by value, one per value
    // (where a VAL_ gives a value twice, its last label). Raw values are
    // the integers before factor and offset (ChoiceKey).
    std::vector<std::pair<std::int64_t, std::string>> choices;

    // The label of raw value `raw`, nullptr where the table has none.
    const std::string* Choice(std::int64_t raw) const noexcept {
        const auto it = std::lower_bound(choices.begin(), choices.end(), raw,
                                         [](const auto& c, std::int64_t v) { return c.first < v; });
        return it != choices.end() && it->first == raw ? &it->second : nullptr;
    }
};

struct DbcMessage {
    std::uint32_t id = 0;  // without bit 31
    bool extended = false;
    std::string name;
    unsigned length = 0;   // bytes
    std::string transmitter;
    std::string comment;
    std::vector<DbcSignal> signals;
    int multiplexorIndex = -1;  // into signals, or -1
    int line = 0;               // of its BO_
    int cycleTimeMs = -1;       // BA_ "GenMsgCycleTime" BO_ id N; (0: not sent cyclically); -1: none given

    // By name, nullptr where there is none: a scan, for the few lookups a
    // profile makes (the reader keeps indexes of its own while it reads).
    const DbcSignal* Signal(const std::string& signalName) const;
};

struct Dbc {
    std::string fileName;
    std::vector<DbcMessage> messages;

    // As DbcMessage::Signal.
    const DbcMessage* Message(const std::string& messageName) const;
};

// Reads DBC text. false with `error` ("FILE:LINE: ...") on the first fault.
// Time and memory grow linearly with the text: tokens are read one at a
// time, and the lines that name a message or signal find it by index.
bool ParseDbc(const std::string& text, const std::string& fileName, Dbc& dbc, std::string& error);

// The physical value of a field in `data` (at least field.BytesNeeded()
// bytes; `available`: as ExtractBits): raw * factor + offset, the raw value
// read as `type`.
inline double PhysicalValue(const BitField& field, ValueType type, double factor, double offset,
                            const std::uint8_t* data) noexcept {
    const std::uint64_t raw = ExtractBits(field, data);
    double value = 0;
    switch (type) {
        case ValueType::Unsigned: value = static_cast<double>(raw); break;
        case ValueType::Signed: {
            const unsigned len = field.length;
            const std::uint64_t sign = std::uint64_t{1} << (len - 1);
            value = static_cast<double>(static_cast<std::int64_t>(len < 64 && (raw & sign) ? raw | ~(sign | (sign - 1)) : raw));
            break;
        }
        case ValueType::Float32: value = std::bit_cast<float>(static_cast<std::uint32_t>(raw)); break;
        case ValueType::Float64: value = std::bit_cast<double>(raw); break;
    }
    return value * factor + offset;
}
inline double SignalValue(const DbcSignal& s, const std::uint8_t* data) noexcept {
    return PhysicalValue(s.field, s.type, s.factor, s.offset, data);
}

// The value a signal's table is looked up by: its raw integer, before
// factor and offset (signed ones sign-extended); for a float signal the
// float's value cut towards zero (2.7 looks up 2); an unsigned value above
// INT64_MAX by its 64 bits, as the reader keeps such table entries. false
// where there is none: a float that is NaN, infinite or beyond 64 bits.
inline bool ChoiceKey(const DbcSignal& s, const std::uint8_t* data, std::int64_t& key) noexcept {
    const std::uint64_t raw = ExtractBits(s.field, data);
    switch (s.type) {
        case ValueType::Unsigned:
            key = static_cast<std::int64_t>(raw);
            return true;
        case ValueType::Signed: {
            const unsigned len = s.field.length;
            const std::uint64_t sign = std::uint64_t{1} << (len - 1);
            key = static_cast<std::int64_t>(len < 64 && (raw & sign) ? raw | ~(sign | (sign - 1)) : raw);
            return true;
        }
        case ValueType::Float32:
        case ValueType::Float64: {
            const double v = s.type == ValueType::Float32 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                                                         : std::bit_cast<double>(raw);
            // -2^63 <= v < 2^63: what an int64 holds once cut.
            if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
            key = static_cast<std::int64_t>(v);
            return true;
        }
    }
    return false;
}

}  // namespace vehicle

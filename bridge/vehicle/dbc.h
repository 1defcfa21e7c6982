// A CAN database (DBC file) as this system reads it: the messages (BO_),
// their signals (SG_), the comments on both (CM_), which signals are IEEE
// floats (SIG_VALTYPE_), the signals' value tables (VAL_) and the messages'
// cycle times (BA_ "GenMsgCycleTime" BO_). Every other section is skipped
// (VAL_TABLE_ too: a table of its own name is given to no signal).
//
// What is read: standard and extended identifiers (bit 31 of a BO_
// identifier set: extended), message lengths 0 to 8 and the CAN FD lengths
// up to 64, both byte orders, signed and unsigned signals of 1 to 64 bits,
// factor, offset, minimum, maximum and unit, multiplexing (below), float32
// and float64 signals, the long names of messages and signals (attributes
// SystemMessageLongSymbol, SystemSignalLongSymbol).
//
// A fault inside one message (a malformed BO_ or SG_ line, a length no bus
// carries, a signal that does not fit, a name given twice in it, a float
// signal of the wrong length) leaves that message out, and a CM_, BA_ or
// SIG_VALTYPE_ statement that is malformed or names what no BO_ defines is
// left out; each with a warning "FILE:LINE: what; what is left out". Forms
// of the field's tools are read with a warning: identifiers above 0x7FF
// without bit 31 (29-bit), names starting with a digit, a CM_ without its
// ';' (closed at the next section). What the reader cannot step over is
// refused with "FILE:LINE: what was expected": a string never closed, a NUL
// byte, text where a section should start, an SG_ before any BO_, a message
// identifier or name given twice, multiplexing that selects a signal in no
// way or in two.
//
// Value tables: VAL_ id signal value "label" ...; a later one for the same
// signal replaces it; at most 2^18 labels in a file.
//
// Multiplexing: a multiplexor ("M", or "mNM" when it is itself
// multiplexed) selects signals by its raw value. With one multiplexor in a
// message, a signal "mN" is selected when it reads N, or any value of the
// ranges an SG_MUL_VAL_ line gives it. With several, each multiplexed
// signal's SG_MUL_VAL_ line says which multiplexor selects it and at which
// values (its N does not count then; a multiplexor written "M" with such a
// line is multiplexed, as "mNM"). A signal is present in a frame when
// every multiplexor on its path, up to one that is not multiplexed, selects
// it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vehicle/bit_field.h"

namespace vehicle {

enum class ValueType : std::uint8_t { Unsigned, Signed, Float32, Float64 };

// Values low to high, both included.
struct MuxRange {
    std::int64_t low = 0, high = 0;
    bool operator==(const MuxRange&) const = default;
};

struct DbcSignal {
    std::string name;
    std::string longName;  // SystemSignalLongSymbol, where given
    BitField field;
    unsigned startBit = 0;  // as written in the file
    ValueType type = ValueType::Unsigned;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0;
    std::string unit;
    std::string comment;
    bool multiplexor = false;  // "M" or "mNM": it selects signals
    std::int64_t muxValue = -1;  // N of "mN" or "mNM" as written; -1: not multiplexed
    // The signal (an index into its message's signals) whose raw value
    // selects this one, -1 for one always present; the values that select
    // it, sorted, apart and not adjacent.
    int multiplexedBy = -1;
    std::vector<MuxRange> muxRanges;
    int muxValuesLine = 0;  // of the SG_MUL_VAL_ line giving its values; 0: none
    int line = 0;           // of its SG_

    bool SelectedAt(std::int64_t value) const noexcept {
        for (const MuxRange& r : muxRanges)
            if (value >= r.low && value <= r.high) return true;
        return false;
    }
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

// A multiplexor's value as multiplexing compares it: its raw bits read as
// its type (signed: two's complement) before factor and offset; -1 where
// they read negative or beyond int64, which no value range holds.
inline std::int64_t MuxRawValue(const BitField& field, bool isSigned, const std::uint8_t* data) noexcept {
    const std::uint64_t raw = ExtractBits(field, data);
    if ((isSigned && (raw >> (field.length - 1)) != 0) || raw > 0x7FFFFFFFFFFFFFFFu) return -1;
    return static_cast<std::int64_t>(raw);
}

struct DbcMessage {
    std::uint32_t id = 0;  // without bit 31
    bool extended = false;
    std::string name;
    std::string longName;  // SystemMessageLongSymbol, where given
    unsigned length = 0;   // bytes
    std::string transmitter;
    std::string comment;
    std::vector<DbcSignal> signals;
    int line = 0;  // of its BO_
    int cycleTimeMs = -1;  // BA_ "GenMsgCycleTime" BO_ id N; (0: not sent cyclically); -1: none given

    // By name, or else by long name, nullptr where there is none: a scan,
    // for the few lookups a profile makes (the reader keeps indexes of its
    // own while it reads).
    const DbcSignal* Signal(const std::string& signalName) const;
};

// A message the reader left out, and the warning that says why.
struct DbcLeftOut {
    std::string name;      // as its BO_ line gives it
    std::string longName;  // where given
    std::string warning;
};

// The warnings kept; more are counted only.
inline constexpr std::size_t kMaxDbcWarnings = 1000;

struct Dbc {
    std::string fileName;
    std::vector<DbcMessage> messages;
    std::vector<std::string> warnings;  // the first kMaxDbcWarnings, in file order
    std::size_t warningCount = 0;       // all of them
    std::vector<DbcLeftOut> leftOut;

    // As DbcMessage::Signal.
    const DbcMessage* Message(const std::string& messageName) const;
    // The left-out message of that name or long name, nullptr where none.
    const DbcLeftOut* LeftOut(const std::string& messageName) const;
};

// Reads DBC text. false with `error` ("FILE:LINE: ...") on a fault it
// cannot step over; the faults it steps over are in dbc.warnings.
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

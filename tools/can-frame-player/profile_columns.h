// decode --profile: the columns of a vehicle profile's CSV and the state
// they hold from frame to frame.
//
// One column per signal the profile maps, named Message.Signal as in the
// DBC: steering, palstance (when the profile names one), throttle, brake,
// then the record signals in the profile's order. A row holds physical
// values (raw * factor + offset), not the record's inputs: no full scale
// is applied. A signal the frame does not carry keeps its last value; a
// cell is empty until its signal's first value. A value that a 32-bit
// float cannot hold (NaN, an infinity, beyond its range), itself or after
// its full scale, is not taken (the cell keeps its value), as Velmar does,
// and is counted. With labels (ShowLabels), a cell whose signal's value
// table has a label for the raw value the frame carried (the integer before
// factor and offset) holds that label instead, quoted as RFC 4180 wants
// where it has a comma, a quote or a line break (or is empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "can/can_frame.h"
#include "vehicle/profile.h"

class ProfileColumns {
  public:
    // Reads the profile and its DBC; false with `error` (FILE:LINE: why).
    bool Load(const std::string& path, std::string& error, std::vector<std::string>& warnings);
    // The warnings given beyond those in `warnings` (the DBC's reader
    // keeps only its first ones).
    std::size_t WarningsNotKept() const {
        return profile_.DbcWarningCount() - profile_.Database().warnings.size();
    }

    // From now on, cells hold their value table's labels (decode --choices).
    void ShowLabels() { labels_ = true; }

    // ",Message.Signal,..." after "time,id".
    std::string HeaderCells() const;
    // Column i (0 is the first after time and id): Message.Signal, the
    // DBC's unit ("" for none), what it feeds ("steering", "palstance",
    // "throttle", "brake" or "record").
    // The DBC file the profile names.
    const std::string& DbcPath() const { return profile_.Settings().dbcPath; }
    std::size_t Columns() const { return slots_.size(); }
    std::string Name(std::size_t i) const;
    std::string Unit(std::size_t i) const;
    const char* Role(std::size_t i) const;

    enum class Outcome { kRow, kNotMapped, kNothingTaken };
    // Takes one frame; kRow when it updated a column (then RowCells() is
    // the state after it), kNotMapped for a frame of no message the
    // profile maps (remote and error frames too), kNothingTaken for one
    // of a mapped message that carried none of its signals (too short,
    // another multiplexor value, only values a float cannot hold).
    Outcome Take(const CanFrame& frame);
    // ",v1,v2,...": each with up to 15 significant digits (what a factor
    // such as 0.1 leaves beyond them is rounding, not the signal).
    const std::string& RowCells();

    std::uint64_t NotFinite() const { return notFinite_; }

  private:
    vehicle::VehicleProfile profile_;
    std::vector<std::uint32_t> slots_;     // a column's slot
    std::vector<std::uint32_t> messages_;  // mapped messages: identifier, bit 31 set for an extended one
    double value_[vehicle::kSlotCount] = {};
    std::uint32_t known_ = 0;  // bit per slot: it has had a value
    bool labels_ = false;
    const std::string* label_[vehicle::kSlotCount] = {};  // the label of a slot's value, nullptr: the number
    std::string cell_[vehicle::kSlotCount];                 // a slot's value as its CSV cell
    std::uint64_t notFinite_ = 0;
    std::string row_;
};

// The CAN choice kept between runs: the device pinned for channel 0, the
// bus's bit rate and, for CAN FD, its data-phase bit rate; beside it, the
// silence after which the status line calls the driving inputs stale. The
// store behind it is the front-end's (a configuration file in the
// platform's usual place); the core only reads and checks it.
//
// Channel 0 is, first, the device VELMAR_CAN_DEVICE names; else the stored
// device; else the first adapter. The bit rate is the stored one, else
// 500 kbit/s. The data bit rate is set only when one is stored (else the
// device keeps its own).
#pragma once

#include <cstdint>
#include <string>

// The values as the store holds them; empty: not set.
struct StoredCanSettings {
    std::string device;        // <plugin>:<interface>
    std::string bitRate;       // bits per second, "500000"
    std::string error;         // the store itself could not be read
    std::string dataBitRate;   // CAN FD's data phase, bits per second, "2000000"
    std::string staleAfterMs;  // milliseconds, "1000"
    std::string vehicleProfile;  // [Vehicle] Profile: a profile file (settings/vehicle_choice.h)
    std::string readerPacing;  // "batches" or "immediate"
};

// How the reader takes frames off the bus (acquisition/can_reader.h):
// batches of up to 64 frames 10 ms apart, or each frame as it comes.
enum class ReaderPacingKind { batches, immediate };
inline constexpr char kReaderPacingVariable[] = "VELMAR_READER_PACING";

struct CanChoice {
    std::string device;               // empty: no device pinned
    std::uint32_t bitRate = 500000;   // one of kCanBitRates
    std::uint32_t dataBitRate = 0;    // one of kCanDataBitRates; 0: not set (the device keeps its own)
    ReaderPacingKind pacing = ReaderPacingKind::batches;
};

inline constexpr std::uint32_t kCanBitRates[] = {250000, 500000, 1000000};
inline constexpr std::uint32_t kCanDataBitRates[] = {1000000, 2000000, 4000000, 5000000, 8000000};

inline constexpr std::uint32_t kDefaultStaleAfterMs = 1000;
inline constexpr std::uint32_t kMaxStaleAfterMs = 3'600'000;

class CanSettings {
public:
    virtual ~CanSettings() = default;
    // Read afresh on every call, so a change takes effect at the next Connect CAN.
    virtual StoredCanSettings Read() = 0;
    // "" when saved, else why not.
    virtual std::string Save(const CanChoice& choice) = 0;
    // Where the values are kept, for messages ("/root/.config/Velmar/Velmar.conf").
    virtual std::string Location() = 0;
    // [Vehicle] Profile ("" removes it: the built-in table); "" when
    // saved, else why not. Everything else in the store is kept.
    virtual std::string SaveVehicleProfile(const std::string& /*path*/) { return "no vehicle profile can be stored here"; }
};

// The store the program reads from; none (the default) reads as nothing set.
// It must outlive every Connect CAN.
void SelectCanSettings(CanSettings* settings) noexcept;
CanSettings* SelectedCanSettings() noexcept;

struct CanChoiceRead {
    CanChoice choice;
    std::string error;  // why the stored values cannot be used; then `choice` is the defaults
    // The inputs are stale after this silence; a stored value that cannot
    // be used leaves the default and says why (it fails no connect).
    std::uint32_t staleAfterMs = kDefaultStaleAfterMs;
    std::string staleAfterError;
    std::string vehicleProfile;  // as stored (StoredCanSettings::vehicleProfile)
    // The reader's pacing: VELMAR_READER_PACING when set and not empty (even
    // to a value that cannot be used), else the stored one; a value that cannot be used
    // leaves batches and says why (it fails no connect).
    ReaderPacingKind pacing = ReaderPacingKind::batches;
    std::string pacingError;
};

// The stored choice, checked: the device must read as <plugin>:<interface>,
// the bit rate as one of kCanBitRates, the data bit rate (when set) as one
// of kCanDataBitRates, the silence as 1 to kMaxStaleAfterMs milliseconds.
CanChoiceRead ReadCanChoice();
CanChoiceRead CheckCanSettings(const StoredCanSettings& stored, const std::string& location);

// The pacing from the variable's value (nullptr or empty: not set) or else the
// stored one (as StoredCanSettings::readerPacing; empty: not set); into
// `out.pacing` and `out.pacingError`.
void CheckReaderPacing(const char* variable, const std::string& stored, const std::string& location,
                       CanChoiceRead& out);

// "immediate", "batches".
const char* ReaderPacingName(ReaderPacingKind kind);

// Whether `text` has the form <plugin>:<interface> (both parts non-empty).
bool IsCanDeviceText(const std::string& text);

// The canSetBusParams constant of a bit rate (canBITRATE_500K for 500000).
long CanBusParamOf(std::uint32_t bitRate);

// "500 kbit/s", "2 Mbit/s".
std::string BitRateText(std::uint32_t bitsPerSecond);

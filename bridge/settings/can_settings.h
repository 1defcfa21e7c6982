// The CAN choice kept between runs: the device pinned for channel 0 and the
// bus's bit rate. The store behind it is the front-end's (a configuration
// file in the platform's usual place); the core only reads and checks it.
//
// Channel 0 is, first, the device VELMAR_CAN_DEVICE names; else the stored
// device; else the first adapter. The bit rate is the stored one, else
// 500 kbit/s.
#pragma once

#include <cstdint>
#include <string>

// The values as the store holds them; empty: not set.
struct StoredCanSettings {
    std::string device;   // <plugin>:<interface>
    std::string bitRate;  // bits per second, "500000"
    std::string error;    // the store itself could not be read
};

struct CanChoice {
    std::string device;               // empty: no device pinned
    std::uint32_t bitRate = 500000;   // one of kCanBitRates
};

inline constexpr std::uint32_t kCanBitRates[] = {250000, 500000, 1000000};

class CanSettings {
public:
    virtual ~CanSettings() = default;
    // Read afresh on every call, so a change takes effect at the next Connect CAN.
    virtual StoredCanSettings Read() = 0;
    // "" when saved, else why not.
    virtual std::string Save(const CanChoice& choice) = 0;
    // Where the values are kept, for messages ("/root/.config/Velmar/Velmar.conf").
    virtual std::string Location() = 0;
};

// The store the program reads from; none (the default) reads as nothing set.
// It must outlive every Connect CAN.
void SelectCanSettings(CanSettings* settings) noexcept;
CanSettings* SelectedCanSettings() noexcept;

struct CanChoiceRead {
    CanChoice choice;
    std::string error;  // why the stored values cannot be used; then `choice` is the defaults
};

// The stored choice, checked: the device must read as <plugin>:<interface>
// and the bit rate as one of kCanBitRates.
CanChoiceRead ReadCanChoice();
CanChoiceRead CheckCanSettings(const StoredCanSettings& stored, const std::string& location);

// Whether `text` has the form <plugin>:<interface> (both parts non-empty).
bool IsCanDeviceText(const std::string& text);

// The canSetBusParams constant of a bit rate (canBITRATE_500K for 500000).
long CanBusParamOf(std::uint32_t bitRate);
